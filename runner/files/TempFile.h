#pragma once
// Unique temporary files: a new, empty file created exclusively in a folder, named by a
// prefix ("HEM" for spool files and pictures, "PDF" for attachments), up to four
// hexadecimal digits and ".TMP".

#include <optional>
#include <string>
#include <string_view>

#include "system/UniqueFd.h"

namespace tessaro {

// Creates the file and returns its full path, or nothing when no file could be created
// (missing or unwritable folder, all names taken). An empty folder means the current folder.
std::optional<std::string> CreateUniqueFile(const std::string& folder, const std::string& prefix);

// A unique file created in an open folder: its descriptor (open for reading and writing) and
// its name in that folder.
struct UniqueFile {
    UniqueFd fd;
    std::string name;
};

// As CreateUniqueFile, in the folder of an open descriptor, keeping the file open. Nothing
// (errno set) when no file could be created.
std::optional<UniqueFile> CreateUniqueFileAt(int folder, const std::string& prefix);

// Joins a folder and a name with "/" (an empty folder gives the name alone, the root "/"
// gives "/name").
std::string JoinPath(const std::string& folder, const std::string& name);

// True when name, joined to a folder, names something inside that folder: not absolute and
// without a ".." component. Names from the server are checked with it before use.
bool StaysInsideFolder(std::string_view name);

// A name from the server as the log shows it: bytes below 0x20 (NUL, CR, LF...) written as
// "\xNN", so that a refused name cannot cut or forge a log line.
std::string VisibleName(std::string_view name);

}  // namespace tessaro
