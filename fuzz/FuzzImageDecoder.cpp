// The picture decoder front on any bytes, with the limits the runner decodes under. The
// first three bytes choose how the picture is used and the box it goes into; the rest is
// the picture file:
//   0  the printer: read from its file and decoded through the run's picture cache, reduced
//      to the box on the device and to the printer's pixel cap, as the Image command does;
//   1  the PDF file's GIF and TIFF pictures: reduced to fit the box, keeping proportions;
//   2  the check of a picture drawn on no page: decoded from its file into a few pixels;
//   3  a box the printer's cap reduces further: the cap itself comes from the box bytes.
// The pixel limit is lowered so that the fuzzer spends its time in the parsers rather than
// filling large bitmaps; the limits themselves are checked before any pixel memory is taken.
// Every bitmap handed back must fit the box, the cap and its own pixel count, and the size
// the reduction promises must fit them too.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "picture/ImageDecoder.h"
#include "render/PictureCache.h"

namespace {

using namespace tessaro;

void CheckBitmap(const Bitmap& bitmap, const DecodeLimits& limits) {
    const uint64_t pixels = uint64_t(bitmap.width) * uint64_t(bitmap.height);
    if (bitmap.width <= 0 || bitmap.height <= 0 || pixels > limits.maxPixels ||
        bitmap.rgba.size() != pixels * 4)
        std::abort();
    if ((limits.fitWidth && uint32_t(bitmap.width) > limits.fitWidth) ||
        (limits.fitHeight && uint32_t(bitmap.height) > limits.fitHeight) ||
        (limits.maxBitmapPixels && pixels > limits.maxBitmapPixels && pixels > 1))
        std::abort();
}

void CheckReducedSize(uint64_t width, uint64_t height, const DecodeLimits& limits) {
    uint32_t w = 0, h = 0;
    ReducedSize(width, height, limits, w, h);
    const uint64_t sourceWidth = std::clamp<uint64_t>(width, 1, kMaxPictureSide);
    const uint64_t sourceHeight = std::clamp<uint64_t>(height, 1, kMaxPictureSide);
    if (w < 1 || h < 1 || w > sourceWidth || h > sourceHeight) std::abort();
    if ((limits.fitWidth && w > limits.fitWidth) || (limits.fitHeight && h > limits.fitHeight))
        std::abort();
    if (limits.maxBitmapPixels && uint64_t(w) * h > limits.maxBitmapPixels && uint64_t(w) * h > 1)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned use = data[0] % 4;
    DecodeLimits limits;
    limits.maxPixels = 4'000'000;
    limits.fitWidth = 1 + uint32_t(data[1]) * 8;
    limits.fitHeight = 1 + uint32_t(data[2]) * 8;
    const std::span<const uint8_t> picture(data + 3, size - 3);
    switch (use) {
    case 0:
        // The printer's cap, as the Image command sets it.
        limits.maxBitmapPixels = 8ull * 1024 * 1024;
        break;
    case 1:
        limits.keepAspect = true;
        break;
    case 2:
        limits.fitWidth = limits.fitHeight = 16;
        break;
    default:
        limits.maxBitmapPixels = uint64_t(data[1]) * data[2] + 1;
        limits.keepAspect = data[0] & 4;
        break;
    }
    if (picture.size() >= 4)
        CheckReducedSize(picture[0] | picture[1] << 8, picture[2] | picture[3] << 8, limits);

    Result<Bitmap> decoded = Error{"not decoded"};
    if (use == 0) {
        // Read from the downloaded file and decoded through the cache; the second time the
        // kept bitmap comes back.
        const std::string path = fuzz::InputAsFile(picture.data(), picture.size(), "picture");
        Result<std::vector<uint8_t>> bytes = ReadImageFile(path, limits.maxFileBytes);
        if (!bytes) std::abort();
        PictureCache cache;
        for (int round = 0; round < 2; ++round) {
            const Result<std::shared_ptr<const Bitmap>> bitmap = cache.decode(*bytes, limits);
            if (bitmap)
                CheckBitmap(**bitmap, limits);
            else if (bitmap.error().message.empty())
                std::abort();
        }
        return 0;
    }
    if (use == 2) {
        const std::string path = fuzz::InputAsFile(picture.data(), picture.size(), "picture");
        decoded = DecodeImageFile(path, limits);
    } else {
        decoded = DecodeImage(picture, limits);
    }
    if (decoded)
        CheckBitmap(*decoded, limits);
    else if (decoded.error().message.empty())
        std::abort();
    return 0;
}
