// SHA-256 through OpenSSL's digest interface, which uses the processor's SHA instructions
// where it has them.

#include "system/ContentDigest.h"

#include <openssl/evp.h>

namespace tessaro {

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { reset(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept
    : context_(std::move(other.context_)), size_(other.size_), failed_(other.failed_) {
    // A hash moved from has no context left: it gives no digest until it is reset.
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
    failed_ = !context_ || !context_->md ||
              EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1;
}

void Sha256::update(const void* data, size_t size) {
    size_ += size;
    if (failed_ || size == 0) return;
    if (EVP_DigestUpdate(context_->md, data, size) != 1) failed_ = true;
}

std::string Sha256::hex() const {
    if (failed_) return {};
    // Finished on a copy, so that the running hash can take more bytes.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(),
                                                                 EVP_MD_CTX_free);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_->md) != 1 ||
        EVP_DigestFinal_ex(copy.get(), hash, &length) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[hash[i] >> 4];
        text += kHex[hash[i] & 15];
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
