#pragma once
// The machine identifier sent with every report request: the MD5 digest, as 32 lower-case
// hexadecimal digits, of the host name followed by the volume serial number ("%08u").

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro {

class Log;

std::string Md5Hex(std::string_view bytes);
// The digest for a given host name and serial.
std::string MachineIdFor(std::string_view hostName, uint32_t volumeSerial);
// Reads this machine's host name (at most 30 characters) and the serial of the current
// folder's file system; with debug logging on, logs both and the digest input.
std::string ComputeMachineId(Log& log);

}  // namespace tessaro
