#pragma once
// The picture decoder: turns a downloaded picture into a Bitmap (RGBA rows from the top).
// The format is recognised from the first bytes of the file, never from its name: JPEG,
// PNG, GIF (first frame, with its transparent colour), TIFF, Windows bitmap (uncompressed)
// and binary PGM/PPM, each in a file of its own (ImageDecoderJpeg.cpp, ...) behind this one
// front. A damaged, truncated or hostile file gives an error; the pixel
// count is capped so that a small file cannot ask for a huge allocation.
//
// A picture larger than its caller needs is reduced while it is decoded: rows are taken one
// at a time and only the pixels the smaller bitmap uses are kept (JPEG files are decoded at
// a smaller scale by libjpeg itself), so the full-size picture never sits in memory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture/Bitmap.h"
#include "system/Result.h"

namespace tessaro {

enum class ImageFormat { Unknown, Jpeg, Png, Gif, Tiff, Bmp, Pnm };

// The format named by the first bytes of a file (a dozen bytes are enough).
ImageFormat DetectImageFormat(std::span<const uint8_t> head);
std::string_view ImageFormatName(ImageFormat format);

struct DecodeLimits {
    // Largest width x height accepted; larger pictures are refused before any pixel
    // memory is taken.
    uint64_t maxPixels = 100'000'000;
    // Largest file read into memory (a logo or a signature is far smaller).
    uint64_t maxFileBytes = 64ull * 1024 * 1024;
    // The bitmap handed back is at most this many pixels wide and high (0: no bound on that
    // side); a larger picture is reduced to fit, each side on its own unless keepAspect.
    uint32_t fitWidth = 0;
    uint32_t fitHeight = 0;
    bool keepAspect = false;
    // The bitmap handed back holds at most this many pixels (0: no bound); a larger one is
    // reduced further, keeping its proportions.
    uint64_t maxBitmapPixels = 0;
    // Working memory a decoding library may take besides the bitmap (libjpeg's buffers for a
    // progressive picture, libtiff's strips); a picture needing more is refused.
    uint64_t maxWorkingBytes = 128ull * 1024 * 1024;

    bool operator==(const DecodeLimits&) const = default;
};

// Neither side of a picture may be longer than this (a row is held whole while decoding).
inline constexpr uint64_t kMaxPictureSide = 65535;

// The size of the bitmap DecodeImage hands back for a picture of width x height under the
// limits (the size checks aside).
void ReducedSize(uint64_t width, uint64_t height, const DecodeLimits& limits, uint32_t& outWidth,
                 uint32_t& outHeight);

// Decodes a picture held in memory. The error is a one-line reason (no file contents in it).
Result<Bitmap> DecodeImage(std::span<const uint8_t> data, const DecodeLimits& limits = {});

// Reads the file at path whole, refusing one longer than maxBytes.
Result<std::vector<uint8_t>> ReadImageFile(const std::string& path, uint64_t maxBytes);
// Reads the file at path and decodes it.
Result<Bitmap> DecodeImageFile(const std::string& path, const DecodeLimits& limits = {});

}  // namespace tessaro
