// The verified binary download and the CRC-32 of a file.

#include "files/BinaryDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Log.h"
#include "server/HttpSession.h"
#include "server/Sha256Stage.h"
#include "server/WritebackStage.h"
#include "system/Beneath.h"
#include "system/Paths.h"

namespace tessaro {
namespace {

// A download is written in blocks of up to this size.
constexpr size_t kDownloadBlockSize = 20 * HttpSession::kChunkSize;

// Internet error messages are cut to this length in the log.
constexpr size_t kMaxErrorText = 2047;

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

struct Attempt {
    uint64_t bytes = 0;
    uint32_t crc = 0;  // of the bytes that arrived
    std::string sha256;  // of the same bytes
    bool internetError = false;
    long status = 0;                  // the HTTP status of the answer; 0 when none arrived
    Repeat repeat = Repeat::MayHelp;  // after an Internet error: what a repeat may bring
    Result<void> local;  // a failed write into the local file

    // An error page (an answer outside 2xx) is never the file asked for, whatever it holds.
    bool refusedStatus() const { return status != 0 && !IsHttpSuccess(status); }
    bool failed() const { return internetError || refusedStatus(); }
    // What repeating a failed attempt may bring.
    Repeat outlook() const { return internetError ? repeat : RepeatOfStatus(status); }
};

// Says that the link is being downloaded once the server answers.
class AnnouncedStage final : public BodySink {
public:
    AnnouncedStage(BodySink& next, Log& log, const std::string& url)
        : next_(next), log_(log), url_(url) {}
    void begin() override {
        log_.line("Downloading link: " + log_.maskedUrl(url_));
        next_.begin();
    }
    bool take(const char* data, size_t size) override { return next_.take(data, size); }
    void end() override { next_.end(); }

private:
    BodySink& next_;
    Log& log_;
    const std::string& url_;
};

// One request: the body goes into fd in large blocks, its CRC and SHA-256 computed on the
// way (the SHA-256 on a thread of its own, read once the transfer is over).
// remaining bounds the whole attempt, so that a slow but steady body cannot outlast the
// download's deadline.
Attempt RunAttempt(const std::string& url, int fd, Log& log, const DownloadTimeouts& timeouts,
                   std::chrono::milliseconds remaining, DownloadDurability durability) {
    FetchSetup setup;
    setup.connections = timeouts.connections;
    setup.connect = timeouts.connect;
    setup.receive = timeouts.receive;
    setup.send = timeouts.send;
    setup.total = remaining;
    FileBodySink file(fd, kDownloadBlockSize);
    // A file that will be synced starts on its way to the disk while the body arrives.
    WritebackStage writeback(file, fd, kDownloadBlockSize);
    BodySink& stored = durability == DownloadDurability::Synced ? static_cast<BodySink&>(writeback)
                                                                : file;
    Crc32Stage crc(stored);
    Sha256Stage sha(crc);
    AnnouncedStage announced(sha, log, url);
    const Fetched fetched = Fetch(url, announced, setup);
    Attempt attempt;
    attempt.bytes = file.bytes();
    attempt.crc = crc.crc();
    attempt.sha256 = sha.sha256();
    attempt.local = file.error();
    attempt.status = fetched.status;
    if (!fetched.transfer) {
        log.line("Error downloading binary file = " + TransferFailureText(fetched, kMaxErrorText));
        attempt.internetError = true;
        attempt.repeat = fetched.repeat;
    }
    return attempt;
}

// Why a download whose attempts all failed or were refused, or that ran out of time, has
// nothing to show; each attempt has logged its own cause.
Error NotDownloaded() { return Error{"no attempt was accepted"}; }

// Where a download's attempts are written: open() gives the descriptor of an attempt that
// starts (and says why none can), accept() keeps the attempt just made under the target's
// name.
class AttemptFiles {
public:
    virtual ~AttemptFiles() = default;
    virtual Result<int> open() = 0;
    virtual Result<void> accept(DownloadDurability durability) = 0;
};

// Each attempt writes a new temporary file beside the target, with the spool files' names
// ("HEM....TMP"), in the target's own folder; the accepted one is renamed to the target.
class NewFileEachAttempt final : public AttemptFiles {
public:
    NewFileEachAttempt(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}

    Result<int> open() override {
        temp_ = AtomicFile();  // an earlier attempt's file goes first
        UniqueFd sameFolder(::fcntl(folder_, F_DUPFD_CLOEXEC, 0));
        Result<UniqueFile> created = CreateUniqueFileAt(folder_, "HEM");
        if (!sameFolder || !created) return created ? LastSystemError() : created.error();
        temp_ = AtomicFile::Adopt(std::move(sameFolder), std::move(*created), name_);
        return temp_.fd();
    }
    Result<void> accept(DownloadDurability durability) override {
        return temp_.commit(durability);
    }

private:
    int folder_;
    std::string name_;
    AtomicFile temp_;
};

// Every attempt writes into the one file the caller made for the download (a temporary file
// of its own, empty and seen by nobody else): no second file, no rename. What a failed
// attempt left is cut off before the next one, and after the last one, so that the file
// holds an accepted body or nothing.
class OneOwnFile final : public AttemptFiles {
public:
    explicit OneOwnFile(UniqueFd fd) : fd_(std::move(fd)) {}
    ~OneOwnFile() override {
        // A file that cannot be cut holds a refused body, which its owner removes anyway.
        if (written_ && !accepted_) static_cast<void>(empty());
    }

    Result<int> open() override {
        // The first attempt finds the file empty. It is not cut to nothing then: ext4 writes
        // a file cut to nothing and written again to disk when it is closed, the very wait a
        // temporary file is spared.
        if (written_) {
            if (const Result<void> emptied = empty(); !emptied) return emptied.error();
        }
        written_ = true;
        return fd_.get();
    }
    Result<void> accept(DownloadDurability) override {
        accepted_ = true;
        if (fd_.reset() != 0 && errno != EINTR) return LastSystemError();
        return Ok();
    }

private:
    Result<void> empty() {
        if (!fd_) return Ok();
        if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0)
            return LastSystemError();
        return Ok();
    }

    UniqueFd fd_;
    bool written_ = false;  // an attempt has written into the file
    bool accepted_ = false;
};

Result<uint64_t> RunDownload(const std::string& url, const std::string& path,
                             uint32_t expectedCrc, Log& log, const Pause& pause,
                             const DownloadTimeouts& timeouts, DownloadDurability durability,
                             ContentDigest* accepted, AttemptFiles& files);

}  // namespace

Result<uint64_t> DownloadBinaryFile(const std::string& url, const std::string& path,
                                    uint32_t expectedCrc, Log& log, const Pause& pause,
                                    const DownloadTimeouts& timeouts,
                                    DownloadDurability durability, ContentDigest* accepted) {
    if (accepted) *accepted = ContentDigest{};
    // The runner chose this path in a configured folder, which is opened as it is named.
    const Result<UniqueFd> folder = OpenFolder(FolderOf(path));
    if (!folder) {
        log.line("Cannot create a file in the folder of " + path + " : nothing is downloaded...");
        return folder.error();
    }
    return DownloadBinaryFileAt(url, folder->get(), BaseName(path), path, expectedCrc, log, pause,
                                timeouts, durability, accepted);
}

Result<uint64_t> DownloadBinaryFileAt(const std::string& url, int folder, const std::string& name,
                                      const std::string& path, uint32_t expectedCrc, Log& log,
                                      const Pause& pause, const DownloadTimeouts& timeouts,
                                      DownloadDurability durability, ContentDigest* accepted) {
    NewFileEachAttempt files(folder, name);
    return RunDownload(url, path, expectedCrc, log, pause, timeouts, durability, accepted, files);
}

Result<uint64_t> DownloadIntoOwnFile(const std::string& url, UniqueFd fd, const std::string& path,
                                     Log& log, const Pause& pause,
                                     const DownloadTimeouts& timeouts) {
    if (!fd) {
        log.line("Cannot open the file " + path + " : nothing is downloaded...");
        return Error{"no open file", EBADF};
    }
    OneOwnFile files(std::move(fd));
    return RunDownload(url, path, 0, log, pause, timeouts, DownloadDurability::Temporary, nullptr,
                       files);
}

namespace {

Result<uint64_t> RunDownload(const std::string& url, const std::string& path,
                             uint32_t expectedCrc, Log& log, const Pause& pause,
                             const DownloadTimeouts& timeouts, DownloadDurability durability,
                             ContentDigest* accepted, AttemptFiles& files) {
    if (accepted) *accepted = ContentDigest{};
    const auto now = [&timeouts] { return NowOf(timeouts.now); };
    const auto begin = now();
    // True, after a line saying so, when waiting `wait` more would pass the deadline.
    const auto pastDeadline = [&](std::chrono::milliseconds wait) {
        if (now() - begin + wait < timeouts.deadline) return false;
        log.line("Gave up downloading " + log.maskedUrl(url) + " after " +
                 std::to_string(
                     std::chrono::duration_cast<std::chrono::seconds>(now() - begin).count()) +
                 " seconds (downloadDeadlineMinutes)...");
        return true;
    };
    // A failure that a repeat cannot mend ends the download at once; one that a repeat is
    // unlikely to mend soon (no such host, the connection refused) after a few attempts.
    int unreachable = 0;
    const auto hopeless = [&](const Attempt& attempt) {
        const Repeat outlook = attempt.outlook();
        if (outlook == Repeat::MayHelp) return false;
        if (outlook == Repeat::Unlikely && ++unreachable < kUnreachableAttempts) return false;
        log.line("Not trying " + log.maskedUrl(url) + " again: " +
                 (outlook == Repeat::Unlikely
                      ? "the server could not be reached in " +
                            std::to_string(kUnreachableAttempts) + " attempts"
                      : std::string("a repeat would fail the same way")) +
                 "...");
        return true;
    };
    // The pause before the next attempt of a download without CRC: doubled after each
    // failure up to kRetryPauseLimit, so that a server that is down is not asked hundreds of
    // times a second.
    std::chrono::milliseconds retryPause = kFirstRetryPause;
    int tries = 0;
    while (tries < kMaxDownloadAttempts) {
        const Result<int> fd = files.open();
        if (!fd) {
            log.line("Cannot create a file in the folder of " + path +
                     " : nothing is downloaded...");
            return fd.error();
        }

        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            timeouts.deadline - (now() - begin));
        const Attempt attempt =
            RunAttempt(url, *fd, log, timeouts,
                       std::max(remaining, std::chrono::milliseconds(1)), durability);
        if (!attempt.local) {
            log.line("Error writing downloaded file " + path + " : " +
                     attempt.local.error().message);
            return attempt.local.error();
        }

        if (attempt.refusedStatus() && !attempt.internetError)
            log.line("The server answered " + log.maskedUrl(url) + " with HTTP status " +
                     std::to_string(attempt.status) + ": nothing is stored as " + path + "...");

        if (expectedCrc != 0) {
            // A transfer that broke off, or an error page, is not accepted even when what
            // arrived happens to carry the expected CRC.
            if (attempt.failed() || attempt.crc != expectedCrc) {
                if (attempt.failed() && hopeless(attempt)) return NotDownloaded();
                if (tries + 1 < kMaxDownloadAttempts && pastDeadline(kCrcRetryPause))
                    return NotDownloaded();
                if (pause) pause(kCrcRetryPause);
                ++tries;
                log.line("Trying to download the file again...tries = " + std::to_string(tries));
                log.line("Local Calculated CRC = " + std::to_string(attempt.crc));
                continue;
            }
        } else {
            ++tries;
            // A cut-off body or an error page is never accepted; the next attempt follows a
            // pause.
            if (attempt.failed()) {
                if (hopeless(attempt) || tries >= kMaxDownloadAttempts) return NotDownloaded();
                if (pastDeadline(retryPause)) return NotDownloaded();
                if (pause) pause(retryPause);
                retryPause = std::min(retryPause * 2, kRetryPauseLimit);
                continue;
            }
        }

        if (const Result<void> stored = files.accept(durability); !stored) {
            log.line("Cannot store the download as " + path + " : " + stored.error().message);
            return stored.error();
        }
        if (expectedCrc != 0) log.line("Downloaded the PDF file successfully...");
        // The accepted attempt's bytes, as they went into the file now under its name.
        if (accepted) {
            accepted->size = static_cast<int64_t>(attempt.bytes);
            accepted->sha256 = attempt.sha256;
            accepted->crc32 = attempt.crc;
        }
        if (attempt.bytes == 0) return Error{"the answer was empty"};
        return attempt.bytes;
    }
    return NotDownloaded();
}

}  // namespace

uint32_t FileCrc32(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> block(kCrcBlockSize);
    uint32_t crc = 0;
    for (;;) {
        const ssize_t got = ReadBlock(fd.get(), block.data(), block.size());
        if (got < 0) return 0;
        crc = UpdateCrc32(crc, block.data(), static_cast<size_t>(got));
        if (static_cast<size_t>(got) < block.size()) break;
    }
    return crc;
}

}  // namespace tessaro
