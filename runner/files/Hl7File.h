#pragma once
// HL7 data files: the file that openFile starts under a working name ending ".tmp",
// writeData appends lines to and closeFile gives its final name once it is whole and on
// disk. Also the escape decoding of server texts, which the Text command shares.

#include <cstddef>
#include <string>
#include <string_view>

#include "system/ContentDigest.h"
#include "system/Files.h"
#include "system/Result.h"

namespace tessaro {

// Decodes the escapes of a server text: "%34" is the double quote, "%94" is "^", "%37" is
// "%". Any other two characters after a "%" stay as they are and only the "%" goes; a "%"
// at the end disappears. One pass: a "%" made by "%37" is not decoded again. Of the text
// between two "%", at most 999 characters after the two code characters are kept.
std::string DecodeEscapes(std::string_view text);

// The number written after "Error renaming file : " for a failed file operation (errno):
// 2 file not found, 3 invalid path, 4 too many open files, 5 access denied, 6 invalid file
// handle, 10 input/output error, 11 sharing violation, 12 lock violation, 13 disk full,
// 1 anything else.
int FileErrorCause(int errnum);

// The open HL7 data file: an AtomicFile whose working name is the server's name with ".tmp".
// A file still open when it is closed or destroyed keeps its working name; only closeFile
// gives it its final name.
class Hl7File {
public:
    Hl7File() = default;
    Hl7File(const Hl7File&) = delete;
    Hl7File& operator=(const Hl7File&) = delete;
    ~Hl7File();

    bool isOpen() const { return file_.isOpen(); }
    // The working name as opened (empty while closed).
    const std::string& path() const { return path_; }
    // The first failed write since the open (ok when every write succeeded).
    const Result<void>& writeError() const { return writeError_; }

    // Closes any open file (it keeps its name), then creates name in the open folder as a
    // new file, exclusively and not through a link: an earlier file of that name is removed
    // first (a symbolic link, not what it points to). path is how the file is named in the
    // log.
    Result<void> open(UniqueFd folder, const std::string& name, const std::string& path);
    // Writes all size bytes in one piece. After a failed write the file counts as damaged
    // and later writes are refused with the same error.
    Result<void> write(const char* data, size_t size);
    // Forces the contents to disk, closes the file and renames it to finalName in the
    // folder it was made in. Only the file this object made is renamed: a file that has
    // taken its working name since (ESTALE) is left alone. The file is closed afterwards in
    // every case, and keeps its working name when it could not be renamed; folderSync says
    // whether the folder's new entry reached the disk.
    Result<void> commit(const std::string& finalName, Result<void>& folderSync);
    // The size and SHA-256 of the bytes written into the file the last successful commit
    // named, computed as they were written.
    const ContentDigest& written() const { return written_; }
    // Closes the file without forcing it to disk; it keeps its working name.
    void close();
    // Closes the file and removes its working file (only the one this object made).
    void discard();

private:
    AtomicFile file_;
    std::string path_;
    Result<void> writeError_;
    Sha256 hash_;
    ContentDigest written_;
};

}  // namespace tessaro
