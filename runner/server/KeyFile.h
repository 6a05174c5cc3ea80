#pragma once
// The key file: enciphered name=value lines with the server addresses and credentials.
// Each line is enciphered by itself with the key file cipher key.

#include <string>
#include <string_view>

#include "ReportContext.h"

namespace tessaro {

// Deciphers one line: every byte c becomes (c - key[j] - key length) mod 256, with j walking
// the key and starting again at its first character on every line.
std::string DecipherLine(std::string_view line, std::string_view key);
// The matching enciphering, used by whoever issues key files.
std::string EncipherLine(std::string_view line, std::string_view key);

// Reads the key file at path and stores every line's pair into parameters. Returns false and
// sets error (a text without any value from the file) when the file cannot be opened or read.
bool ReadKeyFile(const std::string& path, ParameterMap& parameters, std::string_view key,
                 std::string& error);

}  // namespace tessaro
