// The key file's TLS settings and the check for a server reached without encryption. The
// first byte says which of caFile, clientCertificate, clientKey and clientKeyPassword the key
// file names; the next two choose, for each file, one of the prepared files in the scratch
// folder (a certificate, private keys with and without the owner-only mode, a folder, a
// FIFO, a symbolic link, a missing name). The rest is lines: baseURL, receiptURL, the
// passphrase, and then more URLs for the encryption check alone.
//
// Whatever the URL's path, query or user part says, https and the loopback hosts are never
// reported as unencrypted.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "Log.h"
#include "ParameterMap.h"
#include "server/KeyFile.h"

namespace {

constexpr std::array<const char*, 8> kFiles{"ca.pem",   "cert.pem", "key.pem", "combined.pem",
                                            "folder",   "fifo",     "link.pem", "missing.pem"};

const std::string& Fixtures() {
    static const std::string folder = [] {
        const std::string base = tessaro::fuzz::ScratchFolder() + "/tls";
        if (::mkdir(base.c_str(), 0700) != 0) std::abort();
        const auto write = [&](const char* name, mode_t mode) {
            const std::string path = base + "/" + name;
            std::ofstream(path) << "-----BEGIN TEST-----\n-----END TEST-----\n";
            if (::chmod(path.c_str(), mode) != 0) std::abort();
        };
        write("ca.pem", 0644);
        write("cert.pem", 0644);
        write("key.pem", 0600);
        write("combined.pem", 0600);
        if (::mkdir((base + "/folder").c_str(), 0700) != 0 ||
            ::mkfifo((base + "/fifo").c_str(), 0600) != 0 ||
            ::symlink("key.pem", (base + "/link.pem").c_str()) != 0)
            std::abort();
        return base;
    }();
    return folder;
}

std::string NextLine(std::string_view& rest) {
    const size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
}

void CheckUrl(const std::string& tail) {
    using tessaro::IsUnencryptedRemoteUrl;
    (void)IsUnencryptedRemoteUrl(tail);
    for (const char* safe : {"https://", "HTTPS://", "ftp://"})
        if (IsUnencryptedRemoteUrl(safe + tail)) std::abort();
    for (const char* loopback : {"http://localhost/", "http://127.0.0.1:8080/", "http://[::1]/",
                                 "HTTP://LOCALHOST./", "http://127.200.3.4?"})
        if (IsUnencryptedRemoteUrl(loopback + tail)) std::abort();
    // A host outside the loopback range is reported whatever follows it.
    for (const char* remote : {"http://reports.example/", "http://10.0.0.1:80/", "http://[2001:db8::1]/"})
        if (!IsUnencryptedRemoteUrl(remote + tail)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessaro;
    if (size < 3) return 0;
    const std::string& folder = Fixtures();
    const uint8_t present = data[0];
    const auto file = [&](unsigned choice) { return folder + "/" + kFiles[choice % kFiles.size()]; };
    ParameterMap parameters;
    if (present & 1) parameters["caFile"] = file(data[1]);
    if (present & 2) parameters["clientCertificate"] = file(data[1] >> 3);
    if (present & 4) parameters["clientKey"] = file(data[2]);
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    parameters["baseURL"] = NextLine(rest);
    parameters["receiptURL"] = NextLine(rest);
    const std::string password = NextLine(rest);
    if (present & 8) parameters["clientKeyPassword"] = password;

    std::ostringstream out, err;
    Log log(out, err);
    TlsSettings tls;
    const bool usable = ReadTransportSettings(parameters, log, tls);
    // A key without a certificate is never usable; what was named is what was read.
    if (usable && !tls.clientKey.empty() && tls.clientCertificate.empty()) std::abort();
    if (tls.caFile != (present & 1 ? parameters["caFile"] : std::string())) std::abort();
    if (usable && (present & 8) && tls.clientKeyPassword != password) std::abort();

    CheckUrl(parameters["baseURL"]);
    CheckUrl(parameters["receiptURL"]);
    while (!rest.empty()) CheckUrl(NextLine(rest));
    return 0;
}
