#include "server/KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/Fields.h"

namespace tessaro {
namespace {

// A value keeps at most this many characters after the first "=".
constexpr long long kMaxValueLength = 999;

// Walks the key over line; step is -1 to decipher and +1 to encipher. The key position
// starts again at the first key character on every line.
std::string ApplyKey(std::string_view line, std::string_view key, int step) {
    if (key.empty()) return {};
    const auto length = static_cast<unsigned>(key.size());
    std::string result(line.size(), '\0');
    size_t j = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned shift = static_cast<unsigned char>(key[j]) + length;
        const unsigned c = static_cast<unsigned char>(line[i]);
        const unsigned out = step < 0 ? c - shift : c + shift;
        result[i] = static_cast<char>(out & 0xFFu);
        if (++j == key.size()) j = 0;
    }
    return result;
}

void StoreLine(std::string_view enciphered, ParameterMap& parameters, std::string_view key) {
    const std::string line = DecipherLine(enciphered, key);
    const size_t eq = line.find('=');
    const long long p = eq == std::string::npos ? -1 : static_cast<long long>(eq);
    std::string name = SubString(line, 1, p);
    parameters[std::move(name)] = SubString(line, p + 2, kMaxValueLength);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string DecipherLine(std::string_view line, std::string_view key) { return ApplyKey(line, key, -1); }

std::string EncipherLine(std::string_view line, std::string_view key) { return ApplyKey(line, key, +1); }

bool ReadKeyFile(const std::string& path, ParameterMap& parameters, std::string_view key,
                 std::string& error) {
    if (path.empty()) {
        error = "no key file path given";
        return false;
    }
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "is a folder, not a file";
        return false;
    }
    // A pipe or a device could feed an endless line; a key file is always a plain file.
    if (!S_ISREG(info.st_mode)) {
        error = "is not a regular file";
        return false;
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);

    // Lines are cut at each LF byte before deciphering, so an enciphered byte that happens to
    // be an LF splits its line in two. One CR right before the LF belongs to the terminator.
    std::string line;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            error = std::string("read error: ") + std::strerror(errno);
            return false;
        }
        if (count == 0) break;
        std::string_view piece(buffer, static_cast<size_t>(count));
        for (size_t lf = piece.find('\n'); lf != std::string_view::npos; lf = piece.find('\n')) {
            line.append(piece.substr(0, lf));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            StoreLine(line, parameters, key);
            line.clear();
            piece.remove_prefix(lf + 1);
        }
        line.append(piece);
    }
    if (!line.empty()) StoreLine(line, parameters, key);
    return true;
}

}  // namespace tessaro
