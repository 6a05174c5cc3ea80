// The picture decoder front on any bytes. The pixel limit is lowered so that the fuzzer
// spends its time in the parsers rather than filling large bitmaps; the limits themselves
// are checked before any pixel memory is taken.
#include <cstdlib>
#include <span>
#include <string>

#include "render/ImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tessaro::DecodeLimits limits{.maxPixels = 4'000'000};
    const tessaro::Result<tessaro::Bitmap> decoded =
        tessaro::DecodeImage(std::span<const uint8_t>(data, size), limits);
    if (decoded) {
        const tessaro::Bitmap& bitmap = *decoded;
        const uint64_t pixels = uint64_t(bitmap.width) * uint64_t(bitmap.height);
        if (bitmap.width <= 0 || bitmap.height <= 0 || pixels > limits.maxPixels ||
            bitmap.rgba.size() != pixels * 4)
            std::abort();
    } else if (decoded.error().message.empty()) {
        std::abort();
    }
    return 0;
}
