// openFile, writeData and closeFile: HL7 data files in the data folder, and the escape
// decoding of server texts.

#include "files/Hl7File.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ReportContext.h"
#include "commands/Fields.h"
#include "system/Beneath.h"
#include "system/Files.h"
#include "system/Paths.h"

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

namespace {

// Opens the working file named relative to the data folder, beneath it: no symbolic link on
// the way or at the end is followed.
Result<void> OpenWorkingFile(Hl7File& file, const std::string& dataDirectory,
                             const std::string& relative, const std::string& shown) {
    const Result<UniqueFd> data = OpenFolder(dataDirectory);
    if (!data) return data.error();
    Result<PlaceBeneath> place = ResolveBeneath(data->get(), relative);
    if (!place) return place.error();
    return file.open(std::move(place->folder), place->name, shown);
}

// The final name closeFile gives a working file: its last name up to the first ".", then the
// extension of completed files.
std::string FinalName(const std::string& workingName, const std::string& fileExt) {
    return GetField(workingName, '.', 1) + "." + fileExt;
}

// Why the HL7 file the server names (its working file or its final file) may not be made
// because it would take one of the run's own places; empty when it may.
std::string ClaimedOwnFile(const OwnFiles& ownFiles, const RunOptions& options,
                           const std::string& name) {
    const std::string working = name + ".tmp";
    std::string taken = ownFiles.claimedBeneath(options.dataDirectory, working);
    if (taken.empty())
        taken = ownFiles.claimedBeneath(
            options.dataDirectory,
            JoinPath(FolderOf(working), FinalName(BaseName(working), options.fileExt)));
    return taken;
}

}  // namespace

void ReportContext::OpenFile(std::string_view line) {
    log.debug("Beginning OpenFile function...");
    const std::string name = GetField(line, '^', 2);
    // A refused name is shown with its control bytes made visible; any other shows as it is.
    const std::string working = JoinPath(options.dataDirectory, VisibleName(name) + ".tmp");
    log.debug("Filename = " + log.outside(working));
    // A file still open is abandoned under its working name.
    hl7File.close();
    if (HasControlBytes(name)) {
        log.line("Refusing HL7 file name with control characters: " +
                 log.outside(VisibleName(name)));
    } else if (!StaysInsideFolder(name)) {
        log.line("Refusing HL7 file name outside the data folder: " + log.outside(name));
    } else if (const std::string taken = ClaimedOwnFile(ownFiles, options, name); !taken.empty()) {
        log.line("Refusing HL7 file name " + log.outside(name) + ": " + taken + ".");
    } else if (const Result<void> opened =
                   OpenWorkingFile(hl7File, options.dataDirectory, name + ".tmp", working);
               !opened) {
        // Not reported here: the writeData lines that follow say that nothing is written;
        // only a symbolic link on the way is worth a line of its own.
        if (opened.error().code == ELOOP || opened.error().code == EXDEV)
            log.line("Refusing HL7 file name that leads through a symbolic link: " +
                     log.outside(name));
        log.debug("Could not open " + log.outside(working) + " : " + opened.error().message);
    }
    log.debug("Finished OpenFile function...");
}

void ReportContext::WriteData(std::string_view line) {
    log.debug("Beginning WriteData function...");
    std::string text = DecodeEscapes(GetField(line, '^', 2));
    if (!hl7File.isOpen()) {
        log.line("No HL7 file is open: data line not written...");
    } else if (hl7File.writeError()) {
        text += options.hl7Terminator ? '\r' : '\n';
        if (const Result<void> written = hl7File.write(text.data(), text.size()); !written)
            log.line("Error writing HL7 file " + log.outside(hl7File.path()) + " : " +
                     written.error().message);
    }
    log.debug("Finished WriteData function...");
}

void ReportContext::CloseFile() {
    log.debug("Beginning CloseFile function...");
    Error error;
    if (!hl7File.isOpen()) {
        // No file name to rename: reported as the file that is not there, and nothing in
        // the data folder is touched.
        error = SystemError(ENOENT);
    } else {
        const std::string working = hl7File.path();
        const std::string finalName = FinalName(BaseName(working), options.fileExt);
        // The final path as the log and the journal show it: beside the working file.
        const std::string finalPath = JoinPath(FolderOf(working), finalName);
        Result<void> folderSync;
        if (const Result<void> writeError = hl7File.writeError(); !writeError) {
            // A file that lost lines never gets its final name.
            hl7File.close();
            error = writeError.error();
        } else if (HasControlBytes(finalName)) {
            hl7File.close();
            error = SystemError(EINVAL);
        } else if (const Result<void> committed = hl7File.commit(finalName, folderSync);
                   !committed) {
            // The rename is made in the folder the working file was made in, and only of
            // the file this run made there: a working file of the same name that another
            // run left behind is never delivered.
            error = committed.error();
        } else {
            if (!folderSync)
                log.line("Could not flush the data folder " + FolderOf(finalPath) + " : " +
                         folderSync.error().message);
            ++hl7FilesCreated;
            journal->Hl7FileWritten(finalPath, hl7File.written());
        }
    }
    // The number as it has always been written, and what it means beside it.
    if (error.code != 0 || !error.message.empty())
        log.line("Error renaming file : " + std::to_string(FileErrorCause(error.code)) + " (" +
                 error.message + ")");
    log.debug("Finished CloseFile function...");
}

}  // namespace tessaro
