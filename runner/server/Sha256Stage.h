#pragma once
// A stage of the body pipeline that computes the SHA-256 of the body bytes as they pass on
// to the next sink, so that a downloaded file's digest comes from the bytes that were
// written and not from reading the file back.

#include "server/HttpSession.h"
#include "system/ContentDigest.h"

namespace tessaro {

class Sha256Stage final : public BodySink {
public:
    explicit Sha256Stage(BodySink& next) : next_(next) {}
    void begin() override { next_.begin(); }
    bool take(const char* data, size_t size) override {
        hash_.update(data, size);
        return next_.take(data, size);
    }
    void end() override { next_.end(); }
    // The digest of every byte handed on so far.
    std::string sha256() const { return hash_.hex(); }

private:
    BodySink& next_;
    Sha256 hash_;
};

}  // namespace tessaro
