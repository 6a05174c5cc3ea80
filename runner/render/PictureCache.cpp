#include "render/PictureCache.h"

#include <cstring>
#include <string>

namespace tessaro {
namespace {

// A hash of the file's bytes, eight at a time in four independent lanes. It only picks the
// bucket: a hit is confirmed by comparing the bytes themselves.
uint64_t HashBytes(const std::vector<uint8_t>& bytes) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t lanes[4] = {bytes.size(), 1, 2, 3};
    const uint8_t* data = bytes.data();
    size_t i = 0;
    for (; i + 32 <= bytes.size(); i += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t word;
            std::memcpy(&word, data + i + 8 * lane, 8);
            lanes[lane] = (lanes[lane] ^ word) * kMultiplier;
            lanes[lane] ^= lanes[lane] >> 29;
        }
    }
    uint64_t hash = lanes[0] ^ (lanes[1] << 1) ^ (lanes[2] << 2) ^ (lanes[3] << 3);
    for (; i < bytes.size(); ++i) hash = (hash ^ data[i]) * kMultiplier;
    return hash ^ (hash >> 31);
}

}  // namespace

Result<std::shared_ptr<const Bitmap>> PictureCache::decode(std::vector<uint8_t> file,
                                                           const DecodeLimits& limits) {
    const uint64_t key = HashBytes(file);
    const auto [first, last] = entries_.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second.limits == limits && it->second.file == file) return it->second.bitmap;

    Result<Bitmap> decoded = DecodeImage(file, limits);
    if (!decoded) return decoded.error();
    auto bitmap = std::make_shared<Bitmap>(std::move(*decoded));
    // Distinct for each distinct file and limits of this cache: the bytes were compared.
    bitmap->id = "vastrel-picture-file-" + std::to_string(++decoded_);
    const size_t bytes = file.size() + bitmap->rgba.size();
    if (bytes > kMaxBytes) return std::shared_ptr<const Bitmap>(std::move(bitmap));
    if (bytes_ + bytes > kMaxBytes) {
        entries_.clear();
        bytes_ = 0;
    }
    entries_.emplace(key, Entry{std::move(file), limits, bitmap});
    bytes_ += bytes;
    return std::shared_ptr<const Bitmap>(std::move(bitmap));
}

}  // namespace tessaro
