#pragma once
// Pictures decoded for the printer during a run, kept by their file's bytes and the limits
// they were decoded under: a logo on every page is decoded once, not once a page.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "picture/ImageDecoder.h"
#include "system/Result.h"

namespace tessaro {

class PictureCache {
public:
    // Bytes of files and bitmaps kept at most; beyond that the cache starts afresh. A
    // picture larger than this is decoded and handed out, not kept.
    static constexpr size_t kMaxBytes = 16u << 20;

    // The bitmap of these file bytes under limits: the kept one when the same bytes were
    // decoded under the same limits before, else decoded now. A picture that cannot be
    // decoded gives the decoder's error, and is tried again when it comes again. Each bitmap
    // carries an id of its own (Bitmap::id), so that a device need not hash its pixels.
    Result<std::shared_ptr<const Bitmap>> decode(std::vector<uint8_t> file,
                                                 const DecodeLimits& limits);

    size_t keptBytes() const { return bytes_; }

private:
    struct Entry {
        std::vector<uint8_t> file;
        DecodeLimits limits;
        std::shared_ptr<const Bitmap> bitmap;
    };
    std::unordered_multimap<uint64_t, Entry> entries_;
    size_t bytes_ = 0;
    uint64_t decoded_ = 0;
};

}  // namespace tessaro
