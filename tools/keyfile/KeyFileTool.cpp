// vastrel-keyfile: issues key files and lets an installer look into one.
//
//   vastrel-keyfile encipher <plain file> <key file>
//   vastrel-keyfile decipher [--show-password] <key file>
//   vastrel-keyfile --help | --version
//
// The cipher key comes from the environment variable TESSARO_KEYFILE_CIPHER_KEY, as it does
// for Tessaro, and is the installation's default key when that is not set. The password's
// value and the client key's passphrase are never printed unless --show-password is given.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "control/RunState.h"
#include "server/KeyFile.h"
#include "system/AsciiCase.h"
#include "system/Files.h"

namespace {

using tessaro::DecipherLine;
using tessaro::EncipherLine;

constexpr const char* kUsage =
    "usage: vastrel-keyfile encipher <plain file> <key file>\n"
    "       vastrel-keyfile decipher [--show-password] <key file>\n"
    "       vastrel-keyfile --help | --version (-V)\n"
    "The cipher key is taken from TESSARO_KEYFILE_CIPHER_KEY (default: the\n"
    "installation's built-in key). More: man vastrel-keyfile\n";

int Usage() {
    std::cerr << kUsage;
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
    const tessaro::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        std::cerr << "vastrel-keyfile: cannot open " << path << ": " << std::strerror(errno)
                  << "\n";
        return false;
    }
    const tessaro::Result<std::string> all = tessaro::ReadWholeFile(file.get(), SIZE_MAX);
    if (!all) {
        std::cerr << "vastrel-keyfile: cannot read " << path << "\n";
        return false;
    }
    const std::string& text = *all;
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

// True when every line that is not empty is a name, "=" and a value, with no control
// bytes. Plain key file text always is; the bytes of an enciphered file, or of one
// deciphered with the wrong key, practically never are.
bool IsNameValueText(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == 0 || eq == std::string::npos) return false;
        for (size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
            // Names are plain ASCII; a value may hold other bytes (UTF-8).
            if (i < eq && c > 0x7E) return false;
        }
    }
    return true;
}

std::string Folded(std::string_view text) {
    std::string folded;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        folded += tessaro::AsciiLower(c);
    }
    return folded;
}

int Encipher(const std::string& plainPath, const std::string& keyPath) {
    const std::string key = CipherKey();
    if (key.empty()) {
        std::cerr << "vastrel-keyfile: the cipher key is empty\n";
        return 1;
    }
    std::vector<std::string> lines;
    if (!ReadLines(plainPath, lines)) return 1;
    // Enciphering twice would give a key file that neither the runner nor this tool can
    // read back.
    if (!IsNameValueText(lines)) {
        std::cerr << "vastrel-keyfile: " << plainPath
                  << " is not name=value text (is it enciphered already?): nothing written\n";
        return 1;
    }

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
        std::cerr << "vastrel-keyfile: cannot create " << keyPath << ": " << std::strerror(errno)
                  << "\n";
        return 1;
    }
    const char* data = out.data();
    size_t left = out.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            std::cerr << "vastrel-keyfile: cannot write " << keyPath << ": " << std::strerror(errno)
                      << "\n";
            ::close(fd);
            return 1;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0) {
        std::cerr << "vastrel-keyfile: cannot write " << keyPath << ": " << std::strerror(errno)
                  << "\n";
        return 1;
    }
    std::cout << "wrote " << lines.size() << " enciphered lines to " << keyPath << "\n";
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        const std::string name = Folded(line.substr(0, eq));
        if ((name == "baseurl" || name == "receipturl") &&
            tessaro::IsUnencryptedRemoteUrl(line.substr(eq + 1))) {
            std::cerr << "The report server is reached without encryption: the password and "
                         "results travel in clear\n";
            break;
        }
    }
    return 0;
}

int Decipher(const std::string& keyPath, bool showPassword) {
    std::vector<std::string> lines;
    if (!ReadLines(keyPath, lines)) return 1;
    const std::string key = CipherKey();
    for (std::string& line : lines) line = DecipherLine(line, key);
    // With the wrong key the lines are bytes without meaning; they are not shown.
    if (!IsNameValueText(lines)) {
        std::cerr << "vastrel-keyfile: " << keyPath
                  << " does not decipher to name=value lines with this cipher key (is "
                     "TESSARO_KEYFILE_CIPHER_KEY set as for this site?)\n";
        return 1;
    }
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        // Also hides look-alike names (other case, blanks) that the runner would not use.
        const std::string name =
            eq == std::string::npos ? std::string() : Folded(line.substr(0, eq));
        if (!showPassword && (name == "password" || name == "clientkeypassword"))
            std::cout << line.substr(0, eq) << "=********\n";
        else
            std::cout << line << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        std::cout << "vastrel-keyfile " VASTREL_VERSION "\n";
        return 0;
    }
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
