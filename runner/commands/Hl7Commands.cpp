// openFile, writeData and closeFile: the HL7 data file of the run, opened in the data folder
// under its working name and given its final name once it is whole.

#include <cerrno>

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "files/Hl7File.h"
#include "system/Beneath.h"
#include "system/Files.h"
#include "system/Paths.h"

namespace tessaro {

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
    log.debug("Filename = " + log.maskSecrets(working));
    // A file still open is abandoned under its working name.
    hl7_.close();
    if (HasControlBytes(name)) {
        log.line("Refusing HL7 file name with control characters: " +
                 log.maskSecrets(VisibleName(name)));
    } else if (!StaysInsideFolder(name)) {
        log.line("Refusing HL7 file name outside the data folder: " + log.maskSecrets(name));
    } else if (const std::string taken = ClaimedOwnFile(ownFiles, options, name); !taken.empty()) {
        log.line("Refusing HL7 file name " + log.maskSecrets(name) + ": " + taken + ".");
    } else if (const Result<void> opened =
                   OpenWorkingFile(hl7_, options.dataDirectory, name + ".tmp", working);
               !opened) {
        // Not reported here: the writeData lines that follow say that nothing is written;
        // only a symbolic link on the way is worth a line of its own.
        if (opened.error().code == ELOOP || opened.error().code == EXDEV)
            log.line("Refusing HL7 file name that leads through a symbolic link: " +
                     log.maskSecrets(name));
        log.debug("Could not open " + log.maskSecrets(working) + " : " + opened.error().message);
    }
    log.debug("Finished OpenFile function...");
}

void ReportContext::WriteData(std::string_view line) {
    log.debug("Beginning WriteData function...");
    std::string text = DecodeEscapes(GetField(line, '^', 2));
    if (!hl7_.isOpen()) {
        log.line("No HL7 file is open: data line not written...");
    } else if (hl7_.writeError()) {
        text += options.hl7Terminator ? '\r' : '\n';
        if (const Result<void> written = hl7_.write(text.data(), text.size()); !written)
            log.line("Error writing HL7 file " + log.maskSecrets(hl7_.path()) + " : " +
                     written.error().message);
    }
    log.debug("Finished WriteData function...");
}

void ReportContext::CloseFile() {
    log.debug("Beginning CloseFile function...");
    Error error;
    if (!hl7_.isOpen()) {
        // No file name to rename: reported as the file that is not there, and nothing in
        // the data folder is touched.
        error = SystemError(ENOENT);
    } else {
        const std::string working = hl7_.path();
        const std::string finalName = FinalName(BaseName(working), options.fileExt);
        // The final path as the log and the journal show it: beside the working file.
        const std::string finalPath = JoinPath(FolderOf(working), finalName);
        Result<void> folderSync;
        if (const Result<void> writeError = hl7_.writeError(); !writeError) {
            // A file that lost lines never gets its final name.
            hl7_.close();
            error = writeError.error();
        } else if (HasControlBytes(finalName)) {
            hl7_.close();
            error = SystemError(EINVAL);
        } else if (const Result<void> committed = hl7_.commit(finalName, folderSync); !committed) {
            // The rename is made in the folder the working file was made in, and only of
            // the file this run made there: a working file of the same name that another
            // run left behind is never delivered.
            error = committed.error();
        } else {
            if (!folderSync)
                log.line("Could not flush the data folder " + FolderOf(finalPath) + " : " +
                         folderSync.error().message);
            ++counters_.hl7FilesCreated;
            journal->Hl7FileWritten(finalPath, hl7_.written());
        }
    }
    // The number as it has always been written, and what it means beside it.
    if (error.code != 0 || !error.message.empty())
        log.line("Error renaming file : " + std::to_string(FileErrorCause(error.code)) + " (" +
                 error.message + ")");
    log.debug("Finished CloseFile function...");
}

}  // namespace tessaro
