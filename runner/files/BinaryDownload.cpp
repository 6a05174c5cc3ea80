// The verified binary download and the CRC-32 of a file.

#include "files/BinaryDownload.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "Log.h"
#include "files/FileHandle.h"
#include "files/TempFile.h"
#include "server/HttpSession.h"
#include "system/Beneath.h"

namespace tessaro {
namespace {

// A download is written in blocks of up to this size.
constexpr size_t kDownloadBlockSize = 20 * HttpSession::kChunkSize;

// Internet error messages are cut to this length in the log.
constexpr size_t kMaxErrorText = 2047;

uint32_t UpdateCrc(uint32_t crc, const char* data, size_t size) {
    return static_cast<uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}


// Fills buffer as far as the file allows; returns the count, or -1 with errno on an error.
ssize_t ReadBlock(int fd, char* buffer, size_t size) {
    size_t total = 0;
    while (total < size) {
        const ssize_t got = ::read(fd, buffer + total, size - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

struct Attempt {
    uint64_t bytes = 0;
    uint32_t crc = 0;  // of the bytes that arrived
    bool internetError = false;
    int localError = 0;  // errno of a failed write into the local file
};

// One request: the body goes into fd chunk by chunk, its CRC computed on the way.
// remaining bounds the whole attempt, so that a slow but steady body cannot outlast the
// download's deadline.
Attempt RunAttempt(const std::string& url, int fd, Log& log, const DownloadTimeouts& timeouts,
                   std::chrono::milliseconds remaining) {
    Attempt attempt;
    // Pieces are gathered into large blocks before they are written: one write call for
    // many pieces.
    std::vector<char> buffer(kDownloadBlockSize);
    try {
        HttpSession session;
        session.setConnectTimeout(timeouts.connect);
        session.setReceiveTimeout(timeouts.receive);
        session.setSendTimeout(timeouts.send);
        session.setTotalTimeout(remaining);
        UrlStream stream = session.openUrl(url, TransferKind::Binary);
        log.line("Downloading link: " + UrlForLog(url));
        // Takes the gathered bytes into the file and the CRC; false when the file refused them.
        auto store = [&](size_t count) {
            if (count == 0 || attempt.localError != 0) return attempt.localError == 0;
            attempt.bytes += count;
            if (const int error = WriteAll(fd, buffer.data(), count); error != 0) {
                attempt.localError = error;
                return false;
            }
            attempt.crc = UpdateCrc(attempt.crc, buffer.data(), count);
            return true;
        };
        bool ended = false;
        while (!ended) {
            size_t got = 0;
            try {
                while (got + HttpSession::kChunkSize <= buffer.size()) {
                    const size_t piece = stream.read(buffer.data() + got, HttpSession::kChunkSize);
                    if (piece == 0) {
                        ended = true;
                        break;
                    }
                    got += piece;
                }
            } catch (const InternetError&) {
                // What arrived before the transfer broke off still counts.
                store(got);
                throw;
            }
            if (!store(got)) break;
        }
    } catch (const InternetError& error) {
        log.line("Error downloading binary file = " + std::string(error.what()).substr(0, kMaxErrorText));
        attempt.internetError = true;
    }
    return attempt;
}

// The temporary file of one attempt, in the target's folder: removed when it goes unless it
// was renamed onto the target.
class AttemptFile {
public:
    AttemptFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~AttemptFile() {
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    AttemptFile(const AttemptFile&) = delete;
    AttemptFile& operator=(const AttemptFile&) = delete;

    const std::string& name() const { return name_; }
    void release() { name_.clear(); }

private:
    int folder_;
    std::string name_;
};

// Puts the accepted temporary file in place of the target (on disk, unless it is temporary). Returns 0 or errno.
int Replace(UniqueFd& fd, AttemptFile& temp, int folder, const std::string& name,
            DownloadDurability durability) {
    if (durability == DownloadDurability::Synced && ::fsync(fd.get()) != 0) return errno;
    if (fd.reset() != 0) return errno;
    if (const int error = RenameAt(folder, temp.name(), folder, name); error != 0) return error;
    temp.release();
    return 0;
}

}  // namespace

uint64_t DownloadBinaryFile(const std::string& url, const std::string& path, uint32_t expectedCrc,
                            Log& log, const Pause& pause, const DownloadTimeouts& timeouts,
                            DownloadDurability durability) {
    // The runner chose this path in a configured folder, which is opened as it is named.
    const UniqueFd folder = OpenFolder(FolderOf(path));
    if (!folder) {
        log.line("Cannot create a file in the folder of " + path + " : nothing is downloaded...");
        return 0;
    }
    const size_t slash = path.rfind('/');
    return DownloadBinaryFileAt(url, folder.get(), slash == std::string::npos ? path : path.substr(slash + 1),
                                path, expectedCrc, log, pause, timeouts, durability);
}

uint64_t DownloadBinaryFileAt(const std::string& url, int folder, const std::string& name,
                              const std::string& path, uint32_t expectedCrc, Log& log,
                              const Pause& pause, const DownloadTimeouts& timeouts,
                              DownloadDurability durability) {
    const auto now = [&timeouts] {
        return timeouts.now ? timeouts.now() : std::chrono::steady_clock::now();
    };
    const auto begin = now();
    // True, after a line saying so, when waiting `wait` more would pass the deadline.
    const auto pastDeadline = [&](std::chrono::milliseconds wait) {
        if (now() - begin + wait < timeouts.deadline) return false;
        log.line("Gave up downloading " + UrlForLog(url) + " after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now() - begin).count()) +
                 " seconds (downloadDeadlineMinutes)...");
        return true;
    };
    int tries = 0;
    while (tries < kMaxDownloadAttempts) {
        std::optional<UniqueFile> created = CreateUniqueFileAt(folder, "HEM");
        if (!created) {
            log.line("Cannot create a file in the folder of " + path + " : nothing is downloaded...");
            return 0;
        }
        AttemptFile temp(folder, created->name);
        UniqueFd fd = std::move(created->fd);

        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            timeouts.deadline - (now() - begin));
        const Attempt attempt = RunAttempt(url, fd.get(), log, timeouts,
                                           std::max(remaining, std::chrono::milliseconds(1)));
        if (attempt.localError != 0) {
            log.line("Error writing downloaded file " + path + " : " + std::strerror(attempt.localError));
            return 0;
        }

        if (expectedCrc != 0) {
            // A transfer that broke off is not accepted even when what arrived happens to
            // carry the expected CRC.
            if (attempt.internetError || attempt.crc != expectedCrc) {
                if (tries + 1 < kMaxDownloadAttempts && pastDeadline(kCrcRetryPause)) return 0;
                if (pause) pause(kCrcRetryPause);
                ++tries;
                log.line("Trying to download the file again...tries = " + std::to_string(tries));
                log.line("Local Calculated CRC = " + std::to_string(attempt.crc));
                continue;
            }
        } else {
            ++tries;
            // A cut-off body is never accepted; the next attempt starts at once.
            if (attempt.internetError) {
                if (tries < kMaxDownloadAttempts && pastDeadline(std::chrono::milliseconds(0))) return 0;
                continue;
            }
        }

        if (const int error = Replace(fd, temp, folder, name, durability); error != 0) {
            log.line("Cannot store the download as " + path + " : " + std::strerror(error));
            return 0;
        }
        if (expectedCrc != 0) log.line("Downloaded the PDF file successfully...");
        return attempt.bytes;
    }
    return 0;
}

uint32_t FileCrc32(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> block(kCrcBlockSize);
    uint32_t crc = 0;
    for (;;) {
        const ssize_t got = ReadBlock(fd.get(), block.data(), block.size());
        if (got < 0) return 0;
        crc = UpdateCrc(crc, block.data(), static_cast<size_t>(got));
        if (static_cast<size_t>(got) < block.size()) break;
    }
    return crc;
}

}  // namespace tessaro
