// SHA-256 through nettle. The printer, the PDF writer and the HL7 file hash what they write,
// so every process that prints links this: nettle is already in every such process (the
// print server's client library brings it through its TLS library), while OpenSSL's
// libcrypto would be loaded for the hash alone in a process that never touches the network,
// at about 1.5 MB of resident memory for its symbol tables and relocations. nettle uses the
// processor's SHA instructions where it has them (about 0.9 GB/s here, against OpenSSL's
// 1.0 GB/s), and needs nothing but the state below.

#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "system/ContentDigest.h"

namespace tessaro {

struct Sha256::Context {
    sha256_ctx state;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { reset(); }
Sha256::~Sha256() = default;

Sha256::Sha256(Sha256&& other) noexcept
    : context_(std::move(other.context_)), size_(other.size_), failed_(other.failed_) {
    // A hash moved from has no state left: it gives no digest until it is reset.
    other.failed_ = true;
}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    context_ = std::move(other.context_);
    size_ = other.size_;
    failed_ = other.failed_;
    other.failed_ = true;
    return *this;
}

void Sha256::reset() {
    size_ = 0;
    if (!context_) context_ = std::make_unique<Context>();
    failed_ = false;
    sha256_init(&context_->state);
}

void Sha256::update(const void* data, size_t size) {
    size_ += size;
    if (failed_ || size == 0) return;
    sha256_update(&context_->state, size, static_cast<const uint8_t*>(data));
}

std::string Sha256::hex() const {
    if (failed_) return {};
    // Finished on a copy, so that the running hash can take more bytes.
    sha256_ctx copy = context_->state;
    uint8_t hash[SHA256_DIGEST_SIZE];
    sha256_digest(&copy, sizeof hash, hash);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * SHA256_DIGEST_SIZE);
    for (unsigned char byte : hash) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

ContentDigest Sha256::digest() const {
    ContentDigest result;
    result.size = static_cast<int64_t>(size_);
    result.sha256 = hex();
    return result;
}

ContentDigest DigestOfRest(int fd) {
    Sha256 hash;
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {};
        if (got == 0) break;
        hash.update(buffer.data(), static_cast<size_t>(got));
    }
    return hash.digest();
}

}  // namespace tessaro
