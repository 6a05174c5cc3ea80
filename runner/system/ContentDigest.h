#pragma once
// The SHA-256 of bytes as they pass on their way into a file, and what a writer knows of the
// file it wrote: the journal keeps these instead of reading a delivered file a second time
// (which would cost a second pass over every byte, and could see bytes that are no longer
// the ones this run wrote).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaro {

// The bytes a writer put into a file under its final name. sha256 is lower-case hex, empty
// when the writer could not compute it (the journal then records the file without it).
struct ContentDigest {
    int64_t size = 0;
    std::string sha256;
    // The CRC-32 (zlib's) of the same bytes, where the writer computed one (downloads).
    uint32_t crc32 = 0;

    bool known() const { return !sha256.empty(); }
};

// Incremental SHA-256. A hash whose library call fails once stays failed and gives an empty
// digest, so that a wrong value is never recorded.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts over, as a new hash.
    void reset();
    void update(const void* data, size_t size);
    // Bytes hashed since the start.
    uint64_t size() const { return size_; }
    // The digest of the bytes so far as lower-case hex (empty after a failure); the hash may
    // go on afterwards.
    std::string hex() const;
    // Size and digest together, as a writer hands them to the journal.
    ContentDigest digest() const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
    uint64_t size_ = 0;
    bool failed_ = false;
};

// The size and SHA-256 of what is left to read from fd (the file is read to its end); an
// empty digest when reading failed. For checking a file written earlier, never for a file
// this run writes: its writer hashes it on the way.
ContentDigest DigestOfRest(int fd);

}  // namespace tessaro
