#pragma once
// Path helpers: joining a folder and a name, and taking a path apart into its folder and its
// last component. They work on the text of the path only and never touch the file system.

#include <string>

namespace tessaro {

// Joins a folder and a name with "/" (an empty folder gives the name alone, the root "/"
// gives "/name"; a folder that ends in "/" gets no second one).
std::string JoinPath(const std::string& folder, const std::string& name);

// The folder part of a path: empty for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// The last component of a path: everything after the last "/" (empty when it ends in "/").
std::string BaseName(const std::string& path);

}  // namespace tessaro
