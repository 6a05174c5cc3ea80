// vastrel-keyfile: issues key files and lets an installer look into one.
//
//   vastrel-keyfile encipher <plain file> <key file>
//   vastrel-keyfile decipher [--show-password] <key file>
//
// The cipher key comes from the environment variable TESSARO_KEYFILE_CIPHER_KEY, as it does
// for Tessaro, and is the installation's default key when that is not set. The password's
// value is never printed unless --show-password is given.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "RunState.h"
#include "server/KeyFile.h"

namespace {

using tessaro::DecipherLine;
using tessaro::EncipherLine;

int Usage() {
    std::cerr << "usage: vastrel-keyfile encipher <plain file> <key file>\n"
                 "       vastrel-keyfile decipher [--show-password] <key file>\n"
                 "The cipher key is taken from TESSARO_KEYFILE_CIPHER_KEY (default: the\n"
                 "installation's built-in key).\n";
    return 2;
}

std::string CipherKey() {
    const char* key = std::getenv("TESSARO_KEYFILE_CIPHER_KEY");
    return key ? key : tessaro::kDefaultKeyFileCipherKey;
}

// Splits a file into lines the way the runner does: at each LF byte, one CR right before
// the LF belonging to the terminator.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        std::cerr << "vastrel-keyfile: " << path << " is a folder, not a file\n";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "vastrel-keyfile: cannot open " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    std::ostringstream all;
    all << file.rdbuf();
    if (file.bad()) {
        std::cerr << "vastrel-keyfile: cannot read " << path << "\n";
        return false;
    }
    const std::string text = all.str();
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        const bool terminated = lf != std::string::npos;
        if (!terminated) lf = text.size();
        std::string line = text.substr(start, lf - start);
        if (terminated && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = lf + 1;
    }
    return true;
}

bool IsPasswordName(std::string_view name) {
    // Also hides look-alike names (other case, blanks) that the runner would not use.
    std::string folded;
    for (char c : name) {
        if (c == ' ' || c == '\t') continue;
        folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return folded == "password";
}

int Encipher(const std::string& plainPath, const std::string& keyPath) {
    const std::string key = CipherKey();
    if (key.empty()) {
        std::cerr << "vastrel-keyfile: the cipher key is empty\n";
        return 1;
    }
    std::vector<std::string> lines;
    if (!ReadLines(plainPath, lines)) return 1;

    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string enciphered = EncipherLine(lines[i], key);
        // The reader cuts lines at LF before deciphering and drops a CR in front of it, so
        // such a byte in an enciphered line would damage it. The line's text is not shown:
        // it may be the password.
        if (enciphered.find('\n') != std::string::npos ||
            (!enciphered.empty() && enciphered.back() == '\r')) {
            std::cerr << "vastrel-keyfile: line " << (i + 1)
                      << " enciphers to a line-break byte and could not be read back; change "
                         "one character of it\n";
            return 1;
        }
        out += enciphered;
        out += "\r\n";
    }

    // The key file holds credentials: readable by its owner only.
    const int fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "vastrel-keyfile: cannot create " << keyPath << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const char* data = out.data();
    size_t left = out.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            std::cerr << "vastrel-keyfile: cannot write " << keyPath << ": " << std::strerror(errno) << "\n";
            ::close(fd);
            return 1;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0) {
        std::cerr << "vastrel-keyfile: cannot write " << keyPath << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << "wrote " << lines.size() << " enciphered lines to " << keyPath << "\n";
    return 0;
}

int Decipher(const std::string& keyPath, bool showPassword) {
    std::vector<std::string> lines;
    if (!ReadLines(keyPath, lines)) return 1;
    const std::string key = CipherKey();
    for (const std::string& enciphered : lines) {
        const std::string line = DecipherLine(enciphered, key);
        const size_t eq = line.find('=');
        if (!showPassword && eq != std::string::npos && IsPasswordName(line.substr(0, eq)))
            std::cout << line.substr(0, eq) << "=********\n";
        else
            std::cout << line << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() == 3 && args[0] == "encipher") return Encipher(args[1], args[2]);
    if (!args.empty() && args[0] == "decipher") {
        bool showPassword = false;
        std::string path;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--show-password")
                showPassword = true;
            else if (path.empty())
                path = args[i];
            else
                return Usage();
        }
        if (path.empty()) return Usage();
        return Decipher(path, showPassword);
    }
    return Usage();
}
