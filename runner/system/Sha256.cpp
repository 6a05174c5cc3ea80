// SHA-256 through OpenSSL's plain SHA-256 functions, which use the processor's SHA
// instructions where it has them. They are used instead of the EVP interface on purpose:
// that one fetches its algorithm from a provider, which sets up OpenSSL's library context
// and reads its configuration on first use (about 3 MB of memory in a process that would
// otherwise never touch it, such as a run that only prints), while these need nothing but
// the state below.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "system/ContentDigest.h"

namespace tessaro {

struct Sha256::Context {
    SHA256_CTX state;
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
    failed_ = SHA256_Init(&context_->state) != 1;
}

void Sha256::update(const void* data, size_t size) {
    size_ += size;
    if (failed_ || size == 0) return;
    if (SHA256_Update(&context_->state, data, size) != 1) failed_ = true;
}

std::string Sha256::hex() const {
    if (failed_) return {};
    // Finished on a copy, so that the running hash can take more bytes.
    SHA256_CTX copy = context_->state;
    unsigned char hash[SHA256_DIGEST_LENGTH];
    if (SHA256_Final(hash, &copy) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * SHA256_DIGEST_LENGTH);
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

}  // namespace tessaro
