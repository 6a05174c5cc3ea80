#pragma once
// The key file: enciphered name=value lines with the server addresses and credentials.
// Each line is enciphered by itself with the key file cipher key.

#include <string>
#include <string_view>

#include "ParameterMap.h"
#include "server/HttpSession.h"
#include "system/Result.h"

namespace tessaro {

class Log;

// Deciphers one line: every byte c becomes (c - key[j] - key length) mod 256, with j walking
// the key and starting again at its first character on every line.
std::string DecipherLine(std::string_view line, std::string_view key);
// The matching enciphering, used by whoever issues key files.
std::string EncipherLine(std::string_view line, std::string_view key);

// Reads the key file at path and stores every line's pair into parameters. Fails, with a text
// that holds no value from the file, when the file cannot be opened or read.
Result<void> ReadKeyFile(const std::string& path, ParameterMap& parameters, std::string_view key);

// Reads the connection parameters caFile, clientCertificate, clientKey and
// clientKeyPassword from the key file's parameters into tls, and registers the passphrase
// with the log as a secret. Every file named must be a readable regular file, and the file
// that holds the client key must not be readable by group or others. Otherwise logs one
// line saying which and returns false: no request may be made. Also logs, once, when
// baseURL or receiptURL reaches a host outside the loopback range without encryption.
bool ReadTransportSettings(const ParameterMap& parameters, Log& log, TlsSettings& tls);

// True when url is plain http to a host outside the loopback range (localhost, 127.0.0.0/8,
// ::1).
bool IsUnencryptedRemoteUrl(std::string_view url);

}  // namespace tessaro
