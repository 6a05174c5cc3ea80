#pragma once
// The verified binary download: the body of a URL into a file, checked with CRC-32 when a
// CRC is given, with bounded repeats.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tessaro {

class Log;

using Pause = std::function<void(std::chrono::milliseconds)>;

// Downloads url into path. Returns the byte count of the last attempt; 0 means nothing
// usable was downloaded. With expectedCrc 0 no check is made.
uint64_t DownloadBinaryFile(const std::string& url, const std::string& path, uint32_t expectedCrc,
                            Log& log, const Pause& pause);

// CRC-32 (the CRC of zlib) of the whole file, or 0 when it cannot be opened.
uint32_t FileCrc32(const std::string& path);

}  // namespace tessaro
