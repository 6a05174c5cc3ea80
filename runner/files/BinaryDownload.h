#pragma once
// The verified binary download: the body of a URL into a file, checked with CRC-32 when a
// CRC is given, with bounded repeats.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tessaro {

class Log;

using Pause = std::function<void(std::chrono::milliseconds)>;

// The session timeouts of every attempt. Tests shorten them.
struct DownloadTimeouts {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds send{600000};
    std::chrono::milliseconds receive{600000};
};

// At most this many attempts per download.
inline constexpr int kMaxDownloadAttempts = 300;
// The wait after an attempt whose CRC did not match.
inline constexpr std::chrono::milliseconds kCrcRetryPause{60000};

// What happens to an accepted download before it takes its name. A file that stays is
// synced to disk first; a temporary picture that is deleted right after drawing is not
// worth the wait (nothing is lost when it is lost).
enum class DownloadDurability { Synced, Temporary };

// Downloads url into path. Returns the byte count of the accepted attempt; 0 means nothing
// usable was downloaded. With expectedCrc 0 no check is made.
//
// Each attempt writes into a new temporary file beside path; only an accepted attempt (the
// whole body arrived and, when a CRC is given, it matched) replaces path, in one rename.
// A failed or rejected attempt leaves whatever was at path untouched.
uint64_t DownloadBinaryFile(const std::string& url, const std::string& path, uint32_t expectedCrc,
                            Log& log, const Pause& pause, const DownloadTimeouts& timeouts = {},
                            DownloadDurability durability = DownloadDurability::Synced);

// CRC-32 (the CRC of zlib) of the whole file, or 0 when it cannot be opened or read.
uint32_t FileCrc32(const std::string& path);

// The size of the blocks FileCrc32 reads.
inline constexpr size_t kCrcBlockSize = 102400;

}  // namespace tessaro
