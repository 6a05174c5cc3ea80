#pragma once
// Report text arrives as Windows-1252 bytes; cairo and fontconfig want UTF-8.

#include <string>
#include <string_view>

namespace tessaro {

// Converts each byte by the Windows-1252 table (0x80 is the euro sign, 0x93 and 0x94 the
// curly double quotes, 0xB5 the micro sign, ...). The five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same
// number, as Windows converts them.
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace tessaro
