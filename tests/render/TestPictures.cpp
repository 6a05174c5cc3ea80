/*
 * Produces picture files in memory for the tests. A pixel pattern in RGBA goes through an encoder
 * for one format, and the resulting bytes can then be passed to the matching size patcher, which
 * makes the header declare other dimensions while the picture data stays as it was. Two further
 * generators write one-colour pictures that are tiny as files but large once decoded. The patchers
 * rely on the header layout that the encoders here produce, so a change to an encoder can break
 * its patcher. The TIFF writers go through a temporary file; the other formats are built directly
 * in memory.
 */
#include "TestPictures.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "TestFiles.h"

namespace tessaro::testing {

// Colours the quarters red, green (top right), blue (bottom left) and white, so a flipped, rotated
// or channel-swapped result is easy to tell. With an odd size the right and bottom parts get the
// extra pixel: width 5 splits into 2 and 3.
Pixels Quadrants(int width, int height, bool transparentCorner) {
    Pixels p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p.rgba[(size_t(y) * width + x) * 4];
            const bool right = x >= width / 2, bottom = y >= height / 2;
            px[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
            px[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
            px[2] = (!right && bottom) || (right && bottom) ? 255 : 0;
            // Clears only the alpha of the 2 x 2 pixels at the top left; their colour stays red.
            px[3] = transparentCorner && x < 2 && y < 2 ? 0 : 255;
        }
    return p;
}

// Grey wins if both grey and cmyk are set. Alpha is dropped in all three layouts.
Bytes EncodeJpeg(const Pixels& pixels, JpegOptions options) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which already reports
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and enlarges it as needed; the caller
    // has to free it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = pixels.width;
    info.image_height = pixels.height;
    info.input_components = options.grey ? 1 : options.cmyk ? 4 : 3;
    info.in_color_space = options.grey ? JCS_GRAYSCALE : options.cmyk ? JCS_CMYK : JCS_RGB;
    // Derives its settings from in_color_space, so it must follow the fields above and precede
    // every adjustment below.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    // Full-resolution colour so that small quadrants keep their colours.
    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (options.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Four bytes per pixel is the widest layout, CMYK; grey and RGB rows use only the front of the
    // buffer.
    std::vector<uint8_t> row(size_t(pixels.width) * 4);
    while (info.next_scanline < info.image_height) {
        const uint8_t* in = pixels.at(0, info.next_scanline);
        for (int x = 0; x < pixels.width; ++x) {
            const uint8_t* p = in + x * 4;
            if (options.grey) {
                // The plain average of the channels: pure red, green and blue all become 85, white
                // stays 255.
                row[x] = static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3);
            } else if (options.cmyk) {
                // Adobe's inverted CMYK, which is what the Adobe marker announces.
                row[x * 4 + 0] = p[0];
                row[x * 4 + 1] = p[1];
                row[x * 4 + 2] = p[2];
                // In inverted CMYK 255 means no ink, so black is unused. White becomes 255 255 255
                // 255, and red keeps 255 for cyan but gets full magenta and yellow.
                row[x * 4 + 3] = 255;
            } else {
                std::memcpy(&row[x * 3], p, 3);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    // Writes out the rest of the data and sets buffer and size to their final values, so the copy
    // below must come after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

Bytes EncodePng(const Pixels& pixels, bool sixteenBit) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = pixels.width;
    image.height = pixels.height;
    std::vector<uint16_t> wide;
    const void* data = pixels.rgba.data();
    if (sixteenBit) {
        image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
        // Multiplying by 257 repeats the byte in both halves of the 16-bit value: 0 stays 0 and
        // 255 becomes 65535.
        for (uint8_t v : pixels.rgba) wide.push_back(static_cast<uint16_t>(v * 257));
        // Taken only after the loop, because push_back may move the storage.
        data = wide.data();
    } else {
        image.format = PNG_FORMAT_RGBA;
    }
    png_alloc_size_t size = 0;
    // Without a buffer this call only determines the size needed; the second call writes the file.
    // The zero after the size keeps 16-bit input at 16 bits, and the row stride of zero means
    // tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, data, 0, nullptr))
        throw std::runtime_error(image.message);
    Bytes bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, data, 0, nullptr))
        throw std::runtime_error(image.message);
    bytes.resize(size);
    return bytes;
}

namespace {
Bytes ReadBytes(const std::string& path) {
    const std::string bytes = ReadFile(path);
    return Bytes(bytes.begin(), bytes.end());
}
}  // namespace

Bytes EncodeTiff(const Pixels& pixels) {
    // A writable array, because mkstemp replaces the X characters with the name it has chosen.
    char path[] = "/tmp/vastrel-picture-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp");
    // Only the unique name is needed; TIFFOpen opens the file again by its path.
    close(fd);
    TIFF* tiff = TIFFOpen(path, "w");
    if (!tiff) throw std::runtime_error("TIFFOpen");
    // TIFFSetField takes variable arguments, so the casts give each value the type its tag
    // expects.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(pixels.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(pixels.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Splits the picture into several strips: 32 rows give 8 strips of 4.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(4));
    std::vector<uint8_t> row(size_t(pixels.width) * 3);
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) std::memcpy(&row[x * 3], pixels.at(x, y), 3);
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    // Closing writes the last strip and the directory, so the file can be read back only
    // afterwards.
    TIFFClose(tiff);
    Bytes bytes = ReadBytes(path);
    unlink(path);
    return bytes;
}

namespace {
// Output callback of giflib. It has to return the number of bytes taken, as any other count is
// treated as a write error.
int AppendToBytes(GifFileType* gif, const GifByteType* data, int size) {
    auto* bytes = static_cast<Bytes*>(gif->UserData);
    bytes->insert(bytes->end(), data, data + size);
    return size;
}
}  // namespace

// Indexes are single bytes and index 0 is reserved, so a picture may hold at most 255 different
// opaque colours.
Bytes EncodeGif(const Pixels& pixels, bool interlaced) {
    // Palette: index 0 is the transparent colour, then every colour in order of appearance.
    std::map<uint32_t, int> indexOf;
    std::vector<GifColorType> colors{{0, 0, 0}};
    std::vector<uint8_t> indexes(size_t(pixels.width) * pixels.height);
    bool anyTransparent = false;
    for (size_t i = 0; i < indexes.size(); ++i) {
        const uint8_t* p = &pixels.rgba[i * 4];
        if (p[3] == 0) {
            indexes[i] = 0;
            anyTransparent = true;
            continue;
        }
        const uint32_t key = p[0] << 16 | p[1] << 8 | p[2];
        // The next free index is the current palette size, so the first opaque colour gets 1. A
        // colour seen before keeps its index and adds no entry.
        auto [it, added] = indexOf.try_emplace(key, int(colors.size()));
        if (added) colors.push_back({p[0], p[1], p[2]});
        indexes[i] = static_cast<uint8_t>(it->second);
    }
    // The palette size must be a power of two. The four quadrant colours and the reserved entry
    // make 5, which needs 3 bits and is padded to 8 entries.
    int bits = 1;
    while ((1 << bits) < int(colors.size())) ++bits;
    colors.resize(size_t(1) << bits, GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(1 << bits, colors.data());

    Bytes bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, AppendToBytes, &error);
    // Selects GIF89, the version that defines the graphics control extension used for
    // transparency.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, pixels.width, pixels.height, bits, 0, map);
    if (anyTransparent) {
        // The last value names palette index 0 as the transparent one. The extension applies to
        // the image that follows it, so it is written before the image descriptor.
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, 0};
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension);
    }
    EGifPutImageDesc(gif, 0, 0, pixels.width, pixels.height, interlaced, nullptr);
    auto putRow = [&](int y) {
        EGifPutLine(gif, &indexes[size_t(y) * pixels.width], pixels.width);
    };
    if (interlaced) {
        // The four passes of GIF interlacing. With 10 rows they write 0 8, then 4, then 2 6, then
        // 1 3 5 7 9.
        const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < pixels.height; y += step[pass]) putRow(y);
    } else {
        for (int y = 0; y < pixels.height; ++y) putRow(y);
    }
    // Writes the trailer through the callback, so bytes is complete only after this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

namespace {
void AppendPng(png_structp png, png_bytep data, size_t size) {
    auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + size);
}
// There is nothing to flush, but without a function of its own libpng would fall back to one that
// treats the io pointer as a FILE.
void FlushPng(png_structp) {}
}  // namespace

// Writes a white picture with one bit per pixel. At 8000 x 8000 the rows hold 8 million identical
// bytes, which deflate shrinks to a few kilobytes, while decoding to RGBA takes 256 million.
Bytes PngBomb(uint32_t width, uint32_t height, bool interlaced) {
    Bytes bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, so it must be set before the first call
    // that can fail.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("PNG bomb");
    png_set_write_fn(png, &bytes, AppendPng, FlushPng);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    // Rounds up to whole bytes, so 9 pixels take 2. All bits set is white in 1-bit grey.
    std::vector<uint8_t> row((width + 7) / 8, 0xFF);
    // For Adam7 libpng returns 7 passes and wants all full rows in each of them; it picks the
    // pixels of the pass itself.
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// The TIFF counterpart of PngBomb: one bit per pixel, all white and deflated, so the file stays
// small whatever size it unpacks to.
Bytes TiffBomb(uint32_t width, uint32_t height) {
    char path[] = "/tmp/vastrel-picture-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    TIFF* tiff = TIFFOpen(path, "w");
    if (!tiff) throw std::runtime_error("TIFFOpen");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);  // one strip holds the whole picture
    std::vector<uint8_t> row((width + 7) / 8, 0xFF);
    for (uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFClose(tiff);
    Bytes bytes = ReadBytes(path);
    unlink(path);
    return bytes;
}

namespace {
// Overwrites in place, low byte first: 0x0102 is stored as 02 01. The buffer must already reach
// past the position.
void PutLe16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
}  // namespace

// Writes an 8-bit picture with a palette if bits is 8 and otherwise lays out three bytes per
// pixel, so the other value to pass is 24. The palette has room for 256 colours.
Bytes EncodeBmp(const Pixels& pixels, int bits) {
    const bool palette = bits == 8;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits need 15 bytes and take 16.
    const uint32_t stride = (uint32_t(pixels.width) * bits + 31) / 32 * 4;
    const uint32_t paletteBytes = palette ? 256 * 4 : 0;
    // File header, info header and palette: the pixels start at 54 for 24 bits and at 1078 for 8
    // bits.
    const uint32_t offset = 14 + 40 + paletteBytes;
    // The zero fill also supplies the row padding, the unused palette entries and the compression
    // field, where 0 means uncompressed.
    Bytes b(offset + stride * pixels.height, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutLe32(b, 2, uint32_t(b.size()));
    PutLe32(b, 10, offset);
    PutLe32(b, 14, 40);
    PutLe32(b, 18, uint32_t(pixels.width));
    // 8-bit pictures are written top-down (negative height), 24-bit ones bottom-up.
    PutLe32(b, 22, palette ? uint32_t(-pixels.height) : uint32_t(pixels.height));
    PutLe16(b, 26, 1);
    PutLe16(b, 28, uint32_t(bits));
    std::map<uint32_t, int> indexOf;
    for (int y = 0; y < pixels.height; ++y) {
        // Bottom-up files store the last row first: with 4 rows, row 0 goes to file row 3.
        const int fileRow = palette ? y : pixels.height - 1 - y;
        uint8_t* out = &b[offset + size_t(fileRow) * stride];
        for (int x = 0; x < pixels.width; ++x) {
            const uint8_t* p = pixels.at(x, y);
            if (palette) {
                const uint32_t key = p[0] << 16 | p[1] << 8 | p[2];
                // The size is taken before the insertion, so the first colour gets index 0.
                auto [it, added] = indexOf.try_emplace(key, int(indexOf.size()));
                if (added) {
                    // Palette entries follow the headers at 54, four bytes each in the order blue,
                    // green, red, with the last byte left zero.
                    uint8_t* entry = &b[54 + it->second * 4];
                    entry[0] = p[2];
                    entry[1] = p[1];
                    entry[2] = p[0];
                }
                out[x] = uint8_t(it->second);
            } else {
                out[x * 3 + 0] = p[2];
                out[x * 3 + 1] = p[1];
                out[x * 3 + 2] = p[0];
            }
        }
    }
    // The number of colours used is known only after all pixels have been visited.
    if (palette) PutLe32(b, 46, uint32_t(indexOf.size()));
    return b;
}

Bytes EncodePnm(const Pixels& pixels, bool colour) {
    // The comment line makes readers prove that they skip comments in the header. P6 holds three
    // bytes per pixel, P5 one grey byte.
    const std::string header = std::string(colour ? "P6" : "P5") + "\n# made by the tests\n" +
                               std::to_string(pixels.width) + " " + std::to_string(pixels.height) +
                               "\n255\n";
    Bytes b(header.begin(), header.end());
    for (size_t i = 0; i < pixels.rgba.size(); i += 4) {
        if (colour)
            b.insert(b.end(), &pixels.rgba[i], &pixels.rgba[i] + 3);
        else
            b.push_back(uint8_t((pixels.rgba[i] + pixels.rgba[i + 1] + pixels.rgba[i + 2]) / 3));
    }
    return b;
}

// Starts behind the two-byte start marker and changes the first frame header found. The sizes are
// stored high byte first: 40000 is written as 9C 40.
Bytes DeclareSizeJpeg(Bytes file, uint16_t width, uint16_t height) {
    // The frame header (SOF0..SOF2): FF Cx, length, precision, height, width.
    for (size_t i = 2; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] >= 0xC0 && file[i + 1] <= 0xC2) {
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8);
            file[i + 8] = uint8_t(width);
            return file;
        }
    throw std::runtime_error("no JPEG frame header");
}

Bytes DeclareSizePng(Bytes file, uint32_t width, uint32_t height) {
    // IHDR is the first chunk: its data starts at 16, its CRC (over type and data) at 29.
    for (int i = 0; i < 4; ++i) {
        file[16 + i] = uint8_t(width >> (24 - 8 * i));
        file[20 + i] = uint8_t(height >> (24 - 8 * i));
    }
    // Covers the 4 bytes of the chunk type and the 13 of its data. Without the new checksum a
    // reader would reject the header before looking at the size.
    const uint32_t crc = uint32_t(::crc32(0, &file[12], 17));
    for (int i = 0; i < 4; ++i) file[29 + i] = uint8_t(crc >> (24 - 8 * i));
    return file;
}

// Changes the logical screen size that follows the six-byte signature; the image descriptor keeps
// the real size.
Bytes DeclareSizeGif(Bytes file, uint16_t width, uint16_t height) {
    PutLe16(file, 6, width);
    PutLe16(file, 8, height);
    return file;
}

Bytes DeclareSizeTiff(Bytes file, uint32_t width, uint32_t height) {
    // The byte arithmetic below reads low byte first, so a big-endian file is refused instead of
    // being misread.
    if (file[0] != 'I') throw std::runtime_error("little-endian TIFF expected");
    // Bytes 4 to 7 hold the position of the first directory, which is a 2-byte entry count
    // followed by entries of 12 bytes.
    const uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24;
    const unsigned count = file[ifd] | file[ifd + 1] << 8;
    for (unsigned e = 0; e < count; ++e) {
        const size_t at = ifd + 2 + e * 12;
        const unsigned tag = file[at] | file[at + 1] << 8;
        const unsigned type = file[at + 2] | file[at + 3] << 8;
        if (tag != TIFFTAG_IMAGEWIDTH && tag != TIFFTAG_IMAGELENGTH) continue;
        uint32_t value = tag == TIFFTAG_IMAGEWIDTH ? width : height;
        if (type == TIFF_SHORT) {
            // A SHORT entry holds only 16 bits, so a larger size is capped: 100000 becomes 65535.
            PutLe16(file, at + 8, value > 65535 ? 65535 : value);
        } else {
            PutLe32(file, at + 8, value);
        }
    }
    return file;
}

// The height is signed, and a negative one declares rows stored from the top down; the cast keeps
// its bit pattern.
Bytes DeclareSizeBmp(Bytes file, int32_t width, int32_t height) {
    PutLe32(file, 18, uint32_t(width));
    PutLe32(file, 22, uint32_t(height));
    return file;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // One check covers both steps, since a failed open leaves the stream in a failed state too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Copies by range, so zero bytes inside the picture do not cut the string short.
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace tessaro::testing
