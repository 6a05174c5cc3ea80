// HL7 data files in the data folder, and the escape decoding of server texts.

#include "files/Hl7File.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "system/Beneath.h"
#include "system/Files.h"

namespace tessaro {

std::string DecodeEscapes(std::string_view text) {
    size_t percent = text.find('%');
    if (percent == std::string_view::npos) return std::string(text);

    std::string result(text.substr(0, percent));
    result.reserve(text.size());
    while (percent != std::string_view::npos) {
        const size_t start = percent + 1;
        size_t next = text.find('%', start);
        const std::string_view segment = text.substr(
            start, next == std::string_view::npos ? std::string_view::npos : next - start);
        const std::string_view code = segment.substr(0, 2);
        if (code == "34")
            result += '"';
        else if (code == "94")
            result += '^';
        else if (code == "37")
            result += '%';
        else
            result += code;
        if (segment.size() > 2) result += segment.substr(2, 999);
        percent = next;
    }
    return result;
}

int FileErrorCause(int errnum) {
    switch (errnum) {
    case 0:
        return 0;
    case ENOENT:
        return 2;
    case ENOTDIR:
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
        return 5;
    case EBADF:
        return 6;
    case EIO:
        return 10;
    case EBUSY:
    case ETXTBSY:
        return 11;
    case ENOLCK:
        return 12;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return 13;
    default:
        return 1;
    }
}

Hl7File::~Hl7File() { close(); }

Result<void> Hl7File::open(UniqueFd folder, const std::string& name, const std::string& path) {
    close();
    // The working name is the runner's own while the run holds the spool folder: a file
    // left there by an earlier run that was stopped is replaced.
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) return LastSystemError();
    // The final name is only known at closeFile.
    Result<AtomicFile> created =
        AtomicFile::Create(std::move(folder), name, std::string(), O_WRONLY);
    if (!created) return created.error();
    file_ = std::move(*created);
    path_ = path;
    writeError_ = Ok();
    hash_.reset();
    written_ = ContentDigest{};
    return Ok();
}

Result<void> Hl7File::write(const char* data, size_t size) {
    if (!file_.isOpen()) return SystemError(EBADF);
    if (!writeError_) return writeError_;
    writeError_ = file_.write(data, size);
    if (writeError_) hash_.update(data, size);
    return writeError_;
}

Result<void> Hl7File::commit(const std::string& finalName, Result<void>& folderSync) {
    if (!file_.isOpen()) return SystemError(EBADF);
    Result<void> done = file_.syncAndClose(Durability::Synced);
    if (done && !file_.workingIsOurs())
        done = Error{"the working file was replaced by another file", ESTALE};
    // Renamed within the folder the working file was made in. A working file that could not
    // be renamed keeps its name, as a file still open does: its lines are not lost.
    if (done) done = RenameAt(file_.folder(), file_.workingName(), file_.folder(), finalName);
    if (done) folderSync = SyncFolderAt(file_.folder());
    if (done) written_ = hash_.digest();
    file_.keep();
    path_.clear();
    return done;
}

void Hl7File::close() {
    file_.keep();
    path_.clear();
}

void Hl7File::discard() {
    file_.discard();
    path_.clear();
}

}  // namespace tessaro
