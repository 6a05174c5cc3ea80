#pragma once
// Files for tests: a fresh temporary folder that goes away with everything in it, and whole
// files read and written in one call.

#include <filesystem>
#include <set>
#include <string>

namespace tessaro::testing {

// A fresh folder under the system's temporary folder (prefix-XXXXXX), removed with
// everything in it, also when a test took away its own rights on it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "vastrel-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // The path of name inside the folder ("" gives the folder with a trailing slash).
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes folder the current one while it lives, and the one before it current again when it
// goes: also when the test ends at a failed assertion. (The runner resolves the paths a
// server names against the current folder.) Throws when folder cannot be made current.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder);
    ~CurrentFolder() { restore(); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

    // The folder before is current again from now on.
    void restore();

private:
    std::filesystem::path previous_;  // empty once restored
};

// The whole file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Creates or empties the file and writes bytes into it.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Whether anything stands under path (a dangling symbolic link counts).
bool Exists(const std::filesystem::path& path);

// Names of the entries of a folder (not recursive).
std::set<std::string> ListFolder(const std::filesystem::path& folder);

}  // namespace tessaro::testing
