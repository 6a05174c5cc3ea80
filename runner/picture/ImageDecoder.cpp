// The picture decoder's front: the format is told from the first bytes and the file handed
// to that format's decoder (ImageDecoderJpeg.cpp, ImageDecoderPng.cpp, ...).

#include "picture/ImageDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "picture/ImageDecoderFormats.h"
#include "system/Files.h"

namespace tessaro {

// Compares fixed prefixes only, so a head shorter than a prefix cannot match it and an empty one
// ends as Unknown.
ImageFormat DetectImageFormat(std::span<const uint8_t> head) {
    auto startsWith = [&](std::initializer_list<uint8_t> magic) {
        return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
    };
    if (startsWith({0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
    if (startsWith({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return ImageFormat::Png;
    if (startsWith({'G', 'I', 'F', '8', '7', 'a'}) || startsWith({'G', 'I', 'F', '8', '9', 'a'}))
        return ImageFormat::Gif;
    // "II" marks little-endian and "MM" big-endian files, so the number after it has its bytes in
    // that order: 42 for classic TIFF, 43 for BigTIFF.
    if (startsWith({'I', 'I', 42, 0}) || startsWith({'M', 'M', 0, 42}) ||
        startsWith({'I', 'I', 43, 0}) || startsWith({'M', 'M', 0, 43}))
        return ImageFormat::Tiff;
    if (startsWith({'B', 'M'})) return ImageFormat::Bmp;
    // strchr also finds the terminating zero of its string, so head[2] is tested as well; without
    // that, "P5" followed by a zero byte would count as PGM.
    if (head.size() >= 3 && head[0] == 'P' && (head[1] == '5' || head[1] == '6') &&
        std::strchr(" \t\r\n#", head[2]) && head[2])
        return ImageFormat::Pnm;
    return ImageFormat::Unknown;
}

std::string_view ImageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Jpeg:
        return "JPEG";
    case ImageFormat::Png:
        return "PNG";
    case ImageFormat::Gif:
        return "GIF";
    case ImageFormat::Tiff:
        return "TIFF";
    case ImageFormat::Bmp:
        return "BMP";
    case ImageFormat::Pnm:
        return "PGM/PPM";
    case ImageFormat::Unknown:
        break;
    }
    return "unknown";
}

// Fits the box first, then the pixel bound, in doubles, and rounds only at the end. For 4000 x
// 3000 with a 1000 x 1000 box and keepAspect the factor is min(0.25, 0.333), giving 1000 x 750;
// without keepAspect it is 1000 x 1000. A bound of 480000 pixels then scales 1000 x 750 by
// sqrt(0.64) = 0.8 to 800 x 600.
void ReducedSize(uint64_t width, uint64_t height, const DecodeLimits& limits, uint32_t& outWidth,
                 uint32_t& outHeight) {
    // The lower bound of 1 keeps the divisions by w and h below away from zero.
    width = std::clamp<uint64_t>(width, 1, kMaxPictureSide);
    height = std::clamp<uint64_t>(height, 1, kMaxPictureSide);
    double w = static_cast<double>(width), h = static_cast<double>(height);
    // A limit of 0 leaves the side as it is, and the min means a small picture is never enlarged
    // to fill the box.
    const double fitW = limits.fitWidth ? std::min<double>(limits.fitWidth, w) : w;
    const double fitH = limits.fitHeight ? std::min<double>(limits.fitHeight, h) : h;
    if (limits.keepAspect) {
        const double factor = std::min(fitW / w, fitH / h);
        w *= factor;
        h *= factor;
    } else {
        w = fitW;
        h = fitH;
    }
    if (limits.maxBitmapPixels && w * h > static_cast<double>(limits.maxBitmapPixels)) {
        // The factor applies to both sides, so the area shrinks by its square; hence the root.
        const double factor = std::sqrt(static_cast<double>(limits.maxBitmapPixels) / (w * h));
        w *= factor;
        h *= factor;
    }
    // Rounds to the nearest pixel but keeps at least one: 10000 x 1 fitted to a width of 100 with
    // keepAspect has a height of 0.01, which becomes 1.
    outWidth = static_cast<uint32_t>(
        std::clamp<double>(std::floor(w + 0.5), 1, static_cast<double>(width)));
    outHeight = static_cast<uint32_t>(
        std::clamp<double>(std::floor(h + 0.5), 1, static_cast<double>(height)));
    // Rounding up may pass the pixel bound by a row or a column.
    while (limits.maxBitmapPixels && uint64_t(outWidth) * outHeight > limits.maxBitmapPixels) {
        // Takes from the longer side, which changes the proportions least: 4 x 4 under a bound of
        // 7 scales to 2.65 a side, rounds to 3 x 3 = 9 and ends as 2 x 3.
        if (outWidth >= outHeight && outWidth > 1)
            --outWidth;
        else if (outHeight > 1)
            --outHeight;
        else
            break;
    }
}

// The bitmap, sink and row buffer belong to this call and are lent to the one decoder chosen,
// which reports failure by returning false with the reason in error.
Result<Bitmap> DecodeImage(std::span<const uint8_t> data, const DecodeLimits& limits) {
    using namespace image_decoding;
    if (data.empty()) return Error{"the file is empty"};
    Bitmap bitmap;
    std::string error;
    bool decoded = false;
    RowSink sink;
    std::vector<uint8_t> row;
    try {
        switch (DetectImageFormat(data)) {
        case ImageFormat::Jpeg:
            decoded = DecodeJpeg(data, bitmap, error, limits, sink, row);
            break;
        case ImageFormat::Png:
            decoded = DecodePng(data, bitmap, error, limits, sink, row);
            break;
        case ImageFormat::Gif:
            decoded = DecodeGif(data, bitmap, error, limits, sink, row);
            break;
        case ImageFormat::Tiff:
            decoded = DecodeTiff(data, bitmap, error, limits, sink, row);
            break;
        case ImageFormat::Bmp:
            decoded = DecodeBmp(data, bitmap, error, limits, sink, row);
            break;
        case ImageFormat::Pnm:
            decoded = DecodePnm(data, bitmap, error, limits, sink, row);
            break;
        case ImageFormat::Unknown:
            error = "not a picture in a known format (JPEG, PNG, GIF, TIFF, BMP, PGM/PPM)";
            break;
        }
    } catch (const std::bad_alloc&) {
        // Only a failed allocation is turned into an error here; other exceptions pass through to
        // the caller.
        error = "not enough memory for the picture";
        decoded = false;
    }
    // A bitmap filled in part before a failure is dropped here and does not reach the caller.
    if (!decoded) return Error{std::move(error)};
    return bitmap;
}

Result<std::vector<uint8_t>> ReadImageFile(const std::string& path, uint64_t maxBytes) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Saved at once, because building the message may itself change errno.
        const int code = errno;
        return Error{std::string("the picture file cannot be opened (") + std::strerror(code) + ")",
                     code};
    }
    // Capped before the cast: where size_t has 32 bits, a limit of 4 GiB would otherwise turn into
    // 0.
    Result<std::vector<uint8_t>> data = ReadWholeFileBytes(
        fd.get(), static_cast<size_t>(std::min<uint64_t>(maxBytes, SIZE_MAX)));
    if (!data) {
        // The code of the failed read serves only to choose the text; unlike the open error above,
        // it is not passed on.
        switch (data.error().code) {
        case EFBIG: return Error{"the picture file is too large"};
        case ENOMEM: return Error{"not enough memory for the picture"};
        default: return Error{"the picture file cannot be read"};
        }
    }
    return data;
}

// maxFileBytes bounds the read and the same limits then govern decoding; a read error is returned
// unchanged, so the errno of a failed open stays available to the caller.
Result<Bitmap> DecodeImageFile(const std::string& path, const DecodeLimits& limits) {
    Result<std::vector<uint8_t>> data = ReadImageFile(path, limits.maxFileBytes);
    if (!data) return data.error();
    return DecodeImage(*data, limits);
}

}  // namespace tessaro
