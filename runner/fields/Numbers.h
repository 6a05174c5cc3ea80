#pragma once
// Numbers in command fields and option values are read the way the C library's atoi and
// atof read them: leading white space, an optional sign, digits; reading stops at the first
// character that does not fit and no digits give 0. These versions never overflow: an
// integer that does not fit saturates.

#include <cstdint>
#include <string_view>

namespace tessaro {

int AtoI(std::string_view text);
double AtoF(std::string_view text);

// A CRC text as the server writes it: decimal digits with an optional sign, accumulated
// modulo 2^32, so "4294967295" and "-1" give the same 32 bits. No digits give 0.
uint32_t ParseCrc32(std::string_view text);

// The low 8 bits of an atoi value, as colour components are read: 256 gives 0, 300 gives
// 44, -1 gives 255.
uint8_t ColorComponent(std::string_view text);

}  // namespace tessaro
