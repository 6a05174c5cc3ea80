#pragma once
// Path checks used by the launcher before it starts a run.

#include <QString>

namespace brisal {

// The path with "/" appended when, blanks trimmed, it does not already end in "/";
// trailing blanks are dropped before the separator is added.
QString AppendPathSeparator(const QString& path);

// True when the path names a folder whose entries can be listed.
bool DirectoryIsPresent(const QString& path);

// Why the runner could not use the folder: "does not exist", "cannot be written by this
// account", or an empty text when it can.
QString FolderProblem(const QString& path);

// Removes one pair of enclosing double quotes (only when both ends are a quote).
QString StripQuotes(const QString& text);

// True when the path, blanks trimmed, unquoted and without one trailing "/", names a
// file that can be opened for reading. A folder is not a file.
bool FileIsPresent(const QString& path);

}  // namespace brisal
