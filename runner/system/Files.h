#pragma once
// The runner's own files: writing all of a buffer, syncing a folder, a name removed unless it
// was kept, unique temporary files, and AtomicFile, the file that appears under its name only
// once it is whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "system/Result.h"
#include "system/UniqueFd.h"

namespace tessaro {

// Removes the named file when it goes out of scope, unless release() was called.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// Writes all of data, going on after interrupted or partial writes.
Result<void> WriteAll(int fd, const void* data, size_t size);

// The whole content of an open file, read from where it stands to its end, going on after
// interrupted or partial reads. Fails when a read fails (its errno as the code), when the
// content passes limit bytes (EFBIG) or when memory runs out (ENOMEM); nothing of it is kept
// then.
Result<std::string> ReadWholeFile(int fd, size_t limit);
// The same for the file at path, opened for reading only.
Result<std::string> ReadWholeFile(const std::string& path, size_t limit);
// As ReadWholeFile, as bytes: for the picture decoders, which keep them as they are.
Result<std::vector<uint8_t>> ReadWholeFileBytes(int fd, size_t limit);

// Whether anything (a file, a folder, what a link leads to) is at path.
bool PathExists(const std::string& path);
// Makes one folder with mode (less the umask); fails when it cannot be made or is there.
Result<void> MakeFolder(const std::string& path, mode_t mode);

// Forces a folder's entries (a rename just made in it) to disk; an empty folder is the
// current one.
Result<void> SyncFolder(const std::string& folder);

// A unique file created in an open folder: its descriptor (open for reading and writing) and
// its name in that folder.
struct UniqueFile {
    UniqueFd fd;
    std::string name;
};

// Creates a new, empty file exclusively in the folder of an open descriptor, named by a
// prefix ("HEM" for spool files and pictures, "PDF" for attachments), up to four hexadecimal
// digits and ".TMP", and keeps it open. Fails when no file could be created (unwritable
// folder, all names taken).
Result<UniqueFile> CreateUniqueFileAt(int folder, const std::string& prefix);

// As CreateUniqueFileAt in a folder named by path (empty: the current folder); the name it
// gives is the new file's path (the folder joined to the name).
Result<UniqueFile> CreateUniqueFile(const std::string& folder, const std::string& prefix);

// Whether a finished file is forced to disk before it takes its name. A file that stays is;
// a temporary picture that is deleted right after drawing is not worth the wait (nothing is
// lost when it is lost).
enum class Durability { Synced, Temporary };

// A file written under a working name beside its target and renamed onto the target only
// once it is whole: no moment passes in which the target holds half a file. The working file
// is created exclusively and without following a link in the target's folder (a descriptor
// that the caller opened, beneath a configured folder where the name came from the server),
// and renamed within that same folder. Its mode is what the umask leaves of 0666. The
// destructor removes a working file that was neither committed nor kept.
class AtomicFile {
public:
    // The step of commit() that failed.
    enum class Step { None, Sync, Close, Rename };

    AtomicFile() = default;
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { discard(); }

    // Creates the working file `working` in folder for target (both names of that folder).
    // flags are open(2)'s access flags (O_WRONLY or O_RDWR).
    static Result<AtomicFile> Create(UniqueFd folder, std::string working, std::string target,
                                     int flags = O_WRONLY);
    // As Create with working names from nameFor(0), nameFor(1), ... tried in turn while one
    // exists already, at most attempts names.
    static Result<AtomicFile> CreateUnique(UniqueFd folder, std::string target,
                                           const std::function<std::string(unsigned)>& nameFor,
                                           unsigned attempts, int flags = O_WRONLY);

    // Working names for CreateUnique: before, six hexadecimal digits that differ from attempt
    // to attempt and from process to process, then after.
    static std::function<std::string(unsigned)> RandomNames(std::string before, std::string after);

    // Takes a working file that the caller created in folder (CreateUniqueFileAt, say).
    static AtomicFile Adopt(UniqueFd folder, UniqueFile working, std::string target) {
        return AtomicFile(std::move(folder), std::move(working.fd), std::move(working.name),
                          std::move(target));
    }

    bool isOpen() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    int folder() const { return folder_.get(); }
    const std::string& workingName() const { return working_; }
    const std::string& target() const { return target_; }

    Result<void> write(const void* data, size_t size) { return WriteAll(fd_.get(), data, size); }

    // Forces the contents to disk (unless Temporary) and closes the file. On failure the
    // working file stays until discard() or keep().
    Result<void> syncAndClose(Durability durability = Durability::Synced);

    // Gives the file its target's name: syncAndClose, the rename within the folder, then
    // (unless Temporary) the folder synced so that the new name itself is durable. A
    // Temporary file removes what stands at the target first and then takes the free name,
    // so the target is briefly absent instead of always whole. A folder that cannot be
    // synced does not fail the commit: folderSync() says so. On failure the working file is
    // removed and failedStep() says where it went wrong.
    //
    // Only the working file this object made is renamed or removed: when another file has
    // taken its working name since, the commit fails (ESTALE, failedStep Rename) and that
    // file is left alone.
    Result<void> commit(Durability durability = Durability::Synced);
    Step failedStep() const { return failedStep_; }
    const Result<void>& folderSync() const { return folderSync_; }

    // Whether the working name still leads to the file this object created (and not to a
    // file put in its place since).
    bool workingIsOurs() const;

    // Closes the file and removes the working file (nothing when committed or kept, or when
    // the working name leads to another file now).
    void discard();
    // Closes the file and leaves the working file where it is, under its working name.
    void keep();

private:
    AtomicFile(UniqueFd folder, UniqueFd fd, std::string working, std::string target);

    UniqueFd folder_;
    UniqueFd fd_;
    std::string working_;  // empty once committed, discarded or kept
    std::string target_;
    // The working file's identity, taken when it was made.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    Step failedStep_ = Step::None;
    Result<void> folderSync_;
};

}  // namespace tessaro
