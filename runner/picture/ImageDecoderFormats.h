#pragma once
// Inside the picture decoder: what its per-format decoders share (the size check, the row
// sink that reduces a picture while it is decoded, a reader over bytes in memory) and the
// decoders themselves, one file each. Only the decoder's own files include this header;
// everyone else goes through picture/ImageDecoder.h.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "picture/ImageDecoder.h"

namespace tessaro::image_decoding {

inline constexpr uint8_t kOpaque = 255;

// Checks the declared size against the limits (and against overflow of width x height x 4)
// before any pixel memory is taken.
inline bool CheckSize(uint64_t width, uint64_t height, const DecodeLimits& limits,
                      std::string& error) {
    if (width == 0 || height == 0) {
        error = "the picture has no pixels";
        return false;
    }
    if (width > kMaxPictureSide || height > kMaxPictureSide || width > limits.maxPixels / height) {
        error = "the picture is too large (" + std::to_string(width) + " x " +
                std::to_string(height) + " pixels)";
        return false;
    }
    return true;
}

// Where the decoders put their rows: each decoder hands over whole rows of the picture at its
// own size (RGBA, in any order), and the sink keeps the pixels of the bitmap it was asked
// for. A smaller bitmap takes, for each of its pixels, the picture pixel nearest to its
// centre, as a printer stretching a bitmap down without smoothing does; so only one row of
// the full-size picture is ever held.
class RowSink {
public:
    // Plans the bitmap for a picture of width x height and takes its memory.
    bool begin(uint64_t width, uint64_t height, const DecodeLimits& limits, Bitmap& bitmap,
               std::string& error) {
        if (!CheckSize(width, height, limits, error)) return false;
        uint32_t outWidth = 0, outHeight = 0;
        ReducedSize(width, height, limits, outWidth, outHeight);
        return beginReduced(static_cast<uint32_t>(width), static_cast<uint32_t>(height), outWidth,
                            outHeight, bitmap, error);
    }

    // As begin, with the bitmap's size chosen by the caller (never larger than the picture).
    bool beginReduced(uint32_t width, uint32_t height, uint32_t outWidth, uint32_t outHeight,
                      Bitmap& bitmap, std::string& error) noexcept {
        try {
            width_ = width;
            height_ = height;
            outWidth = std::clamp<uint32_t>(outWidth, 1, width);
            outHeight = std::clamp<uint32_t>(outHeight, 1, height);
            bitmap_ = &bitmap;
            bitmap.rgba.assign(static_cast<size_t>(outWidth) * outHeight * 4, 0);
            bitmap.width = static_cast<int>(outWidth);
            bitmap.height = static_cast<int>(outHeight);
            reduced_ = outWidth != width || outHeight != height;
            if (reduced_) {
                columns_.resize(outWidth);
                for (uint32_t x = 0; x < outWidth; ++x)
                    columns_[x] = static_cast<uint32_t>((2 * uint64_t(x) + 1) * width /
                                                        (2 * uint64_t(outWidth)));
                // Each picture row is used by at most one bitmap row (the bitmap is not taller).
                rowTarget_.assign(height, -1);
                for (uint32_t y = 0; y < outHeight; ++y)
                    rowTarget_[(2 * uint64_t(y) + 1) * height / (2 * uint64_t(outHeight))] =
                        static_cast<int32_t>(y);
            }
            return true;
        } catch (const std::bad_alloc&) {
            bitmap = Bitmap{};
            error = "not enough memory for the picture";
            return false;
        }
    }

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // False when row y of the picture is not used, so its conversion can be skipped.
    bool wants(uint32_t y) const { return y < height_ && (!reduced_ || rowTarget_[y] >= 0); }

    // Row y of the picture, width() RGBA pixels.
    void put(uint32_t y, const uint8_t* row) {
        if (!wants(y)) return;
        if (!reduced_) {
            std::memcpy(bitmap_->rgba.data() + size_t(y) * width_ * 4, row, size_t(width_) * 4);
            return;
        }
        uint8_t* out = bitmap_->rgba.data() + size_t(rowTarget_[y]) * bitmap_->width * 4;
        for (uint32_t x : columns_) {
            std::memcpy(out, row + size_t(x) * 4, 4);
            out += 4;
        }
    }

    // Row y as one pass of an interlaced PNG left it: only the pixels of that pass are in it.
    // (With the PNG decoder, which knows the passes.)
    void putPass(uint32_t y, const uint8_t* row, int pass);

private:
    Bitmap* bitmap_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool reduced_ = false;
    std::vector<uint32_t> columns_;   // picture column of each bitmap column
    std::vector<int32_t> rowTarget_;  // bitmap row of each picture row, -1 when unused
};

// Gives a row buffer its size without letting an exception through a library's frame.
inline bool ResizeRow(std::vector<uint8_t>& row, size_t size) noexcept {
    try {
        row.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Bytes in memory read from the front, for the libraries that read through a callback.
struct MemoryReader {
    std::span<const uint8_t> data;
    uint64_t position = 0;
};

// One decoder for each format, in its own file. Each checks the size its file declares,
// plans the bitmap with the sink and hands it the rows, and returns true; or returns false
// with error set to a one-line reason and the bitmap left empty. The row buffer belongs to
// the caller, so that nothing with a destructor lives in a frame a library jumps out of.
bool DecodeJpeg(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
                const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row);
bool DecodePng(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row);
bool DecodeGif(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row);
bool DecodeTiff(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
                const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row);
bool DecodeBmp(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row);
bool DecodePnm(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row);

}  // namespace tessaro::image_decoding
