#include "server/KeyFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Log.h"
#include "fields/Fields.h"
#include "system/AsciiCase.h"
#include "system/Files.h"
#include "system/UniqueFd.h"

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

// Checks that the file a connection parameter names can be used; false with a line naming
// the parameter, the file and the reason otherwise. privateKey: the file holds a private key
// and must be readable by its owner only.
bool CheckConnectionFile(const std::string& name, const std::string& path, bool privateKey,
                         Log& log) {
    auto refuse = [&](const std::string& reason) {
        log.line("The key file's " + name + " " + path + " " + reason + ": nothing is requested.");
        return false;
    };
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file) return refuse(std::string("cannot be read (") + std::strerror(errno) + ")");
    struct stat info;
    if (::fstat(file.get(), &info) != 0)
        return refuse(std::string("cannot be read (") + std::strerror(errno) + ")");
    if (!S_ISREG(info.st_mode)) return refuse("cannot be read (it is not a regular file)");
    if (privateKey && (info.st_mode & (S_IRGRP | S_IROTH)) != 0)
        return refuse(
            "is refused: it holds a private key and is readable by group or others "
            "(allow its owner only, chmod 600)");
    return true;
}

}  // namespace

std::string DecipherLine(std::string_view line, std::string_view key) {
    return ApplyKey(line, key, -1);
}

std::string EncipherLine(std::string_view line, std::string_view key) {
    return ApplyKey(line, key, +1);
}

Result<void> ReadKeyFile(const std::string& path, ParameterMap& parameters,
                         std::string_view key) {
    if (path.empty()) {
        return Error{"no key file path given"};
    }
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) {
        return LastSystemError();
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0) {
        return LastSystemError();
    }
    if (S_ISDIR(info.st_mode)) {
        return Error{"is a folder, not a file"};
    }
    // A pipe or a device could feed an endless line; a key file is always a plain file.
    if (!S_ISREG(info.st_mode)) {
        return Error{"is not a regular file"};
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);

    const Result<std::string> content = ReadWholeFile(file.get(), SIZE_MAX);
    if (!content) {
        return Error{"read error: " + content.error().message, content.error().code};
    }
    // Lines are cut at each LF byte before deciphering, so an enciphered byte that happens to
    // be an LF splits its line in two. One CR right before the LF belongs to the terminator.
    std::string_view rest = *content;
    for (size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
        std::string_view line = rest.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        StoreLine(line, parameters, key);
        rest.remove_prefix(lf + 1);
    }
    if (!rest.empty()) StoreLine(rest, parameters, key);
    return Ok();
}

bool ReadTransportSettings(const ParameterMap& parameters, Log& log, TlsSettings& tls) {
    LookupParameter(parameters, "caFile", tls.caFile);
    LookupParameter(parameters, "clientCertificate", tls.clientCertificate);
    LookupParameter(parameters, "clientKey", tls.clientKey);
    LookupParameter(parameters, "clientKeyPassword", tls.clientKeyPassword);
    log.addSecret(tls.clientKeyPassword);

    if (!tls.clientKey.empty() && tls.clientCertificate.empty()) {
        log.line("The key file names a clientKey but no clientCertificate: nothing is requested.");
        return false;
    }
    if (!tls.caFile.empty() && !CheckConnectionFile("caFile", tls.caFile, false, log)) return false;
    // Without clientKey the client key is read from the certificate's file, which then holds
    // a private key too.
    if (!tls.clientCertificate.empty() &&
        !CheckConnectionFile("clientCertificate", tls.clientCertificate, tls.clientKey.empty(),
                             log))
        return false;
    if (!tls.clientKey.empty() && !CheckConnectionFile("clientKey", tls.clientKey, true, log))
        return false;

    std::string baseUrl, receiptUrl;
    LookupParameter(parameters, "baseURL", baseUrl);
    LookupParameter(parameters, "receiptURL", receiptUrl);
    if (IsUnencryptedRemoteUrl(baseUrl) || IsUnencryptedRemoteUrl(receiptUrl))
        log.line(
            "The report server is reached without encryption: the password and results travel in "
            "clear");
    return true;
}

bool IsUnencryptedRemoteUrl(std::string_view url) {
    constexpr std::string_view kHttp = "http://";
    if (url.size() < kHttp.size() || !SameIgnoringAsciiCase(url.substr(0, kHttp.size()), kHttp)) return false;
    std::string_view authority = url.substr(kHttp.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string host;
    if (!authority.empty() && authority.front() == '[') {
        host = authority.substr(1, authority.find(']') - 1);
        in6_addr address{};
        return !(::inet_pton(AF_INET6, host.c_str(), &address) == 1 &&
                 IN6_IS_ADDR_LOOPBACK(&address));
    }
    host = AsciiLowercase(authority.substr(0, authority.find(':')));
    if (host == "localhost" || host == "localhost.") return false;
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1)
        return (ntohl(address.s_addr) >> 24) != 127;
    return true;
}

}  // namespace tessaro
