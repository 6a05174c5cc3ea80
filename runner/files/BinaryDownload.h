#pragma once
// The verified binary download: the body of a URL into a file, checked with CRC-32 when a
// CRC is given, with bounded repeats.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "server/DownloadTimeouts.h"
#include "system/ContentDigest.h"
#include "system/Files.h"
#include "system/Result.h"

namespace tessaro {

class Log;

// At most this many attempts per download.
inline constexpr int kMaxDownloadAttempts = 300;
// The wait after an attempt whose CRC did not match.
inline constexpr std::chrono::milliseconds kCrcRetryPause{60000};
// The waits after a failed attempt without CRC: the first, doubled after each further one up
// to the last.
inline constexpr std::chrono::milliseconds kFirstRetryPause{1000};
inline constexpr std::chrono::milliseconds kRetryPauseLimit{60000};
// A download whose server cannot be reached (no such host, connection refused) ends after
// this many attempts; one that a repeat cannot mend (a malformed or refused address, an
// HTTP 4xx) after its first.
inline constexpr int kUnreachableAttempts = 3;

// What happens to an accepted download before it takes its name. A file that stays is
// synced to disk first; a temporary picture that is deleted right after drawing is not
// worth the wait (nothing is lost when it is lost).
using DownloadDurability = Durability;

// Downloads url into path. Returns the byte count of the accepted attempt, or an error when
// nothing usable was downloaded (an empty body is stored, but counts as nothing). With
// expectedCrc 0 no check is made.
//
// Each attempt writes into a new temporary file beside path; only an accepted attempt (an
// answer with a 2xx status whose whole body arrived and, when a CRC is given, matched)
// replaces path, in one rename.
// A failed or rejected attempt leaves whatever was at path untouched. accepted, when given,
// receives the size, SHA-256 and CRC-32 of the accepted attempt's bytes as they were written
// (computed on the way in; the file is not read back), or an empty digest when nothing was
// accepted. No attempt starts, and
// no pause is made, once the deadline would be passed: the download ends as after its last
// attempt.
Result<uint64_t> DownloadBinaryFile(const std::string& url, const std::string& path,
                                    uint32_t expectedCrc, Log& log, const Pause& pause,
                                    const DownloadTimeouts& timeouts = {},
                                    DownloadDurability durability = DownloadDurability::Synced,
                                    ContentDigest* accepted = nullptr);

// As DownloadBinaryFile, into name in an open folder (the temporary files go there too and
// the accepted one is renamed within it); path names the target in the log.
Result<uint64_t> DownloadBinaryFileAt(const std::string& url, int folder, const std::string& name,
                                      const std::string& path, uint32_t expectedCrc, Log& log,
                                      const Pause& pause, const DownloadTimeouts& timeouts = {},
                                      DownloadDurability durability = DownloadDurability::Synced,
                                      ContentDigest* accepted = nullptr);

// As DownloadBinaryFile without CRC into a temporary file, into the file fd itself: an empty
// file the caller has just made for the download (its own reserved name, path, which the log
// lines give) and removes when done. Every attempt writes into it, from its start; a failed
// attempt's bytes are cut off before the next attempt and after the last one, so the file
// holds the accepted body or nothing. No second file is made, nothing is opened by name and
// nothing is renamed.
Result<uint64_t> DownloadIntoOwnFile(const std::string& url, UniqueFd fd, const std::string& path,
                                     Log& log, const Pause& pause,
                                     const DownloadTimeouts& timeouts = {});

// CRC-32 (the CRC of zlib) of the whole file, or 0 when it cannot be opened or read.
uint32_t FileCrc32(const std::string& path);

// The size of the blocks FileCrc32 reads.
inline constexpr size_t kCrcBlockSize = 102400;

}  // namespace tessaro
