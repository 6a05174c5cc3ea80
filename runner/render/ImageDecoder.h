#pragma once
// The picture decoder: turns a downloaded picture into a Bitmap (RGBA rows from the top).
// The format is recognised from the first bytes of the file, never from its name: JPEG,
// PNG, GIF (first frame, with its transparent colour), TIFF, Windows bitmap (uncompressed)
// and binary PGM/PPM. A damaged, truncated or hostile file gives an error text; the pixel
// count is capped so that a small file cannot ask for a huge allocation.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "render/PrinterDevice.h"

namespace tessaro {

enum class ImageFormat { Unknown, Jpeg, Png, Gif, Tiff, Bmp, Pnm };

// The format named by the first bytes of a file (a dozen bytes are enough).
ImageFormat DetectImageFormat(std::span<const uint8_t> head);
std::string_view ImageFormatName(ImageFormat format);

struct DecodeLimits {
    // Largest width x height accepted; larger pictures are refused before any pixel
    // memory is taken.
    uint64_t maxPixels = 100'000'000;
    // Largest file read into memory.
    uint64_t maxFileBytes = 256ull * 1024 * 1024;
};

// Decodes a picture held in memory. On failure returns false, leaves bitmap empty and sets
// error to a one-line reason (no file contents in it).
bool DecodeImage(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
                 const DecodeLimits& limits = {});

// Reads the file at path and decodes it.
bool DecodeImageFile(const std::string& path, Bitmap& bitmap, std::string& error,
                     const DecodeLimits& limits = {});

}  // namespace tessaro
