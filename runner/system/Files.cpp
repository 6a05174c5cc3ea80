#include "system/Files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>

#include "system/Beneath.h"
#include "system/Paths.h"

namespace tessaro {

Result<void> WriteAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return LastSystemError();
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return Ok();
}

Result<void> SyncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return LastSystemError();
    if (::fsync(fd.get()) != 0) return LastSystemError();
    return Ok();
}

Result<UniqueFile> CreateUniqueFileAt(int folder, const std::string& prefix) {
    // Start from a value that changes between runs so that two runners sharing a folder
    // rarely walk over the same names, then try every 16-bit number once.
    const auto seed = static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ static_cast<long>(getpid()));
    for (unsigned i = 0; i < 0x10000u; ++i) {
        const unsigned number = ((seed + i) & 0xFFFFu);
        if (number == 0) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%s%X.TMP", prefix.c_str(), number);
        // Exclusive and never through a link: an entry of that name, whatever it is, only
        // makes the next name be tried.
        Result<UniqueFd> fd = CreateExclusive(folder, name, O_RDWR);
        if (fd) return UniqueFile{std::move(*fd), name};
        if (fd.error().code != EEXIST) return fd.error();
    }
    return SystemError(EEXIST);
}

Result<UniqueFile> CreateUniqueFile(const std::string& folder, const std::string& prefix) {
    const Result<UniqueFd> base = OpenFolder(folder);
    if (!base) return base.error();
    Result<UniqueFile> created = CreateUniqueFileAt(base->get(), prefix);
    if (!created) return created.error();
    if (!folder.empty()) created->name = JoinPath(folder, created->name);
    return created;
}

AtomicFile::AtomicFile(UniqueFd folder, UniqueFd fd, std::string working, std::string target)
    : folder_(std::move(folder)),
      fd_(std::move(fd)),
      working_(std::move(working)),
      target_(std::move(target)) {
    struct stat info {};
    if (::fstat(fd_.get(), &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
}

bool AtomicFile::workingIsOurs() const {
    struct stat info {};
    return inode_ != 0 &&
           ::fstatat(folder_.get(), working_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           info.st_dev == device_ && info.st_ino == inode_;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::move(other.fd_)),
      working_(std::exchange(other.working_, std::string())),
      target_(std::move(other.target_)),
      device_(other.device_),
      inode_(other.inode_),
      failedStep_(other.failedStep_),
      folderSync_(std::move(other.folderSync_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        folder_ = std::move(other.folder_);
        fd_ = std::move(other.fd_);
        working_ = std::exchange(other.working_, std::string());
        target_ = std::move(other.target_);
        device_ = other.device_;
        inode_ = other.inode_;
        failedStep_ = other.failedStep_;
        folderSync_ = std::move(other.folderSync_);
    }
    return *this;
}

Result<AtomicFile> AtomicFile::Create(UniqueFd folder, std::string working, std::string target,
                                      int flags) {
    Result<UniqueFd> fd = CreateExclusive(folder.get(), working, flags);
    if (!fd) return fd.error();
    return AtomicFile(std::move(folder), std::move(*fd), std::move(working), std::move(target));
}

Result<AtomicFile> AtomicFile::CreateUnique(UniqueFd folder, std::string target,
                                            const std::function<std::string(unsigned)>& nameFor,
                                            unsigned attempts, int flags) {
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        std::string working = nameFor(attempt);
        Result<UniqueFd> fd = CreateExclusive(folder.get(), working, flags);
        if (fd)
            return AtomicFile(std::move(folder), std::move(*fd), std::move(working),
                              std::move(target));
        if (fd.error().code != EEXIST) return fd.error();
    }
    return SystemError(EEXIST);
}

std::function<std::string(unsigned)> AtomicFile::RandomNames(std::string before,
                                                             std::string after) {
    const auto seed =
        static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                   static_cast<long>(::getpid()));
    return [seed, before = std::move(before), after = std::move(after)](unsigned attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%06lX", (seed + attempt * 7919ul) & 0xFFFFFFul);
        return before + tag + after;
    };
}

Result<void> AtomicFile::syncAndClose(Durability durability) {
    if (durability == Durability::Synced && ::fsync(fd_.get()) != 0) {
        failedStep_ = Step::Sync;
        return LastSystemError();
    }
    // The descriptor is gone after close() whatever it returns; EINTR is not a failure of
    // the file (Linux has closed it), so it is not retried and not reported.
    if (fd_.reset() != 0 && errno != EINTR) {
        failedStep_ = Step::Close;
        return LastSystemError();
    }
    return Ok();
}

Result<void> AtomicFile::commit(Durability durability) {
    failedStep_ = Step::None;
    Result<void> done = syncAndClose(durability);
    if (done && !workingIsOurs()) {
        // Something else stands under the working name now (a stale file of an earlier run,
        // a file put there since): it is never delivered, and never removed by this run.
        failedStep_ = Step::Rename;
        working_.clear();
        return Error{"the working file was replaced by another file", ESTALE};
    }
    if (done && durability == Durability::Temporary) {
        // ext4 writes a file renamed over another one to disk at once (auto_da_alloc), the
        // very wait a temporary file is spared: what stands at the target goes first, so the
        // rename replaces nothing. (Only the target's own name can be gone in between.)
        if (::unlinkat(folder_.get(), target_.c_str(), 0) != 0 && errno != ENOENT) {
            done = LastSystemError();
            failedStep_ = Step::Rename;
        }
    }
    if (done) {
        done = RenameAt(folder_.get(), working_, folder_.get(), target_);
        if (!done) failedStep_ = Step::Rename;
    }
    if (!done) {
        discard();
        return done;
    }
    working_.clear();
    if (durability == Durability::Synced) folderSync_ = SyncFolderAt(folder_.get());
    return Ok();
}

void AtomicFile::discard() {
    if (!working_.empty() && folder_ && workingIsOurs())
        ::unlinkat(folder_.get(), working_.c_str(), 0);
    fd_.reset();
    working_.clear();
}

void AtomicFile::keep() {
    fd_.reset();
    working_.clear();
}

namespace {

// Reads what is left of fd into a string or a byte vector (the same loop for both).
template <typename Bytes>
Result<Bytes> ReadToEnd(int fd, size_t limit) {
    using Byte = typename Bytes::value_type;
    Bytes content;
    try {
        // A plain file gets its room at once: growing step by step would hold it twice for a
        // moment, and a picture file may be tens of megabytes.
        struct stat info {};
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= at &&
            static_cast<uint64_t>(info.st_size - at) <= limit)
            content.reserve(static_cast<size_t>(info.st_size - at));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                return LastSystemError();
            }
            if (got == 0) return content;
            if (static_cast<size_t>(got) > limit - content.size())
                return Error{"longer than " + std::to_string(limit) + " bytes", EFBIG};
            const Byte* piece = reinterpret_cast<const Byte*>(buffer);
            content.insert(content.end(), piece, piece + got);
        }
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory", ENOMEM};
    }
}

Result<UniqueFd> OpenForReading(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return LastSystemError();
    return fd;
}

}  // namespace

Result<std::string> ReadWholeFile(int fd, size_t limit) {
    return ReadToEnd<std::string>(fd, limit);
}

Result<std::string> ReadWholeFile(const std::string& path, size_t limit) {
    const Result<UniqueFd> fd = OpenForReading(path);
    if (!fd) return fd.error();
    return ReadWholeFile(fd->get(), limit);
}

Result<std::vector<uint8_t>> ReadWholeFileBytes(int fd, size_t limit) {
    return ReadToEnd<std::vector<uint8_t>>(fd, limit);
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<void> MakeFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) return LastSystemError();
    return Ok();
}

}  // namespace tessaro
