#pragma once
// A fast 64-bit hash of bytes (not for security): eight bytes at a time in four independent
// lanes, so that hashing a picture's pixels or its file does not wait on one long chain of
// multiplications.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessaro {

inline uint64_t ContentHash(const uint8_t* data, size_t size, uint64_t seed = 0) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t lanes[4] = {seed ^ size, 1, 2, 3};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t word;
            std::memcpy(&word, data + i + 8 * lane, 8);
            lanes[lane] = (lanes[lane] ^ word) * kMultiplier;
            lanes[lane] ^= lanes[lane] >> 29;
        }
    }
    uint64_t hash = lanes[0] ^ (lanes[1] << 1) ^ (lanes[2] << 2) ^ (lanes[3] << 3);
    for (; i < size; ++i) hash = (hash ^ data[i]) * kMultiplier;
    return hash ^ (hash >> 31);
}

}  // namespace tessaro
