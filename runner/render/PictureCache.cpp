#include "render/PictureCache.h"

#include <string>

#include "render/ContentHash.h"

namespace tessaro {

Result<std::shared_ptr<const Bitmap>> PictureCache::decode(std::vector<uint8_t> file,
                                                           const DecodeLimits& limits) {
    // The hash only picks the bucket: a hit is confirmed by comparing the bytes themselves.
    const uint64_t key = ContentHash(file.data(), file.size());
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
