#pragma once
// Small pictures of every format the decoder reads, written by the real encoders (libjpeg,
// libpng, libtiff, giflib) or by hand for the simple formats, and helpers to damage them.

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::testing {

using Bytes = std::vector<uint8_t>;

// width x height RGBA pixels, rows from the top.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Four quadrants: red top left, green top right, blue bottom left, white bottom right.
// With transparentCorner the top left 2 x 2 pixels are transparent.
Pixels Quadrants(int width, int height, bool transparentCorner = false);

struct JpegOptions {
    bool progressive = false;
    bool cmyk = false;
    bool grey = false;
};
Bytes EncodeJpeg(const Pixels& pixels, JpegOptions options = {});
Bytes EncodePng(const Pixels& pixels, bool sixteenBit = false);
Bytes EncodeTiff(const Pixels& pixels);
// Palette GIF; pixels with alpha 0 get the transparent colour.
Bytes EncodeGif(const Pixels& pixels, bool interlaced = false);
// Windows bitmap, 24 bits bottom-up or 8 bits (palette) top-down.
Bytes EncodeBmp(const Pixels& pixels, int bits = 24);
// Binary PPM (colour) or PGM (grey).
Bytes EncodePnm(const Pixels& pixels, bool colour = true);

// Rewrites the picture size written in a file's header, to make a small file that declares
// a huge picture. PNG gets its header CRC recomputed so only the size is wrong.
Bytes DeclareSizeJpeg(Bytes file, uint16_t width, uint16_t height);
Bytes DeclareSizePng(Bytes file, uint32_t width, uint32_t height);
Bytes DeclareSizeGif(Bytes file, uint16_t width, uint16_t height);
Bytes DeclareSizeTiff(Bytes file, uint32_t width, uint32_t height);
Bytes DeclareSizeBmp(Bytes file, int32_t width, int32_t height);

// Decompression bombs: a small file of a large black-and-white picture (1 bit a pixel,
// all white, deflate-compressed; a 10000 x 10000 PNG is about 15 kB).
Bytes PngBomb(uint32_t width, uint32_t height, bool interlaced = false);
Bytes TiffBomb(uint32_t width, uint32_t height);

void WriteBytes(const std::string& path, const Bytes& bytes);
std::string AsString(const Bytes& bytes);

}  // namespace tessaro::testing
