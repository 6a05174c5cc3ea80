#include "server/MachineId.h"

#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "Log.h"

namespace tessaro {
namespace {

// The host name takes at most this many characters, as a 31-character buffer with its
// terminator would hold.
constexpr size_t kMaxHostNameLength = 30;

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    std::string result(name);
    if (result.size() > kMaxHostNameLength) result.resize(kMaxHostNameLength);
    return result;
}

// The identifier of the file system that holds the current folder, cut to 32 bits.
uint32_t VolumeSerial() {
    struct statvfs info;
    if (::statvfs(".", &info) != 0) return 0;
    return static_cast<uint32_t>(info.f_fsid & 0xFFFFFFFFu);
}

std::string DigestInput(std::string_view hostName, uint32_t volumeSerial) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08u", static_cast<unsigned>(volumeSerial));
    return std::string(hostName) + serial;
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1 ||
        length != 16) {
        // MD5 is always present in the default provider; should it be refused all the same,
        // the identifier keeps its form so the request stays well formed.
        return std::string(32, '0');
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (unsigned i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

std::string MachineIdFor(std::string_view hostName, uint32_t volumeSerial) {
    return Md5Hex(DigestInput(hostName, volumeSerial));
}

std::string ComputeMachineId(Log& log) {
    const std::string hostName = HostName();
    log.debug(hostName);
    const uint32_t serial = VolumeSerial();
    log.debug(std::to_string(serial));
    const std::string input = DigestInput(hostName, serial);
    log.debug(input);
    return Md5Hex(input);
}

}  // namespace tessaro
