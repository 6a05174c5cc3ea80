/*
 * Gives tests scoped changes to the file system, undone by destructors that ignore errors, plus
 * small helpers to read, write and list files.
 */
#include "TestFiles.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tessaro::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Without the owner's rights on the folder, its entries could not be listed or removed.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool Exists(const fs::path& path) {
    std::error_code ignored;
    // symlink_status does not follow the link, so a dangling one is still found.
    return fs::exists(fs::symlink_status(path, ignored));
}

std::set<std::string> ListFolder(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

CurrentFolder::CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
}

void CurrentFolder::restore() {
    // An empty path marks a finished restore, so the destructor does nothing after an explicit
    // call.
    if (previous_.empty()) return;
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    previous_.clear();
}

}  // namespace tessaro::testing
