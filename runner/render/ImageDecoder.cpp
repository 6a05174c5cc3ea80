#include "render/ImageDecoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// libjpeg needs FILE declared before its header.
#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace tessaro {
namespace {

constexpr uint8_t kOpaque = 255;

// Checks the declared size against the limits (and against overflow of width x height x 4)
// before any pixel memory is taken, then gives the bitmap its zero-filled pixels.
bool AllocatePixels(uint64_t width, uint64_t height, const DecodeLimits& limits, Bitmap& bitmap,
                    std::string& error) noexcept {
    try {
        if (width == 0 || height == 0) {
            error = "the picture has no pixels";
            return false;
        }
        if (width > INT_MAX / 4 || height > INT_MAX || width > limits.maxPixels / height ||
            width * height > SIZE_MAX / 4) {
            error = "the picture is too large (" + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels)";
            return false;
        }
        bitmap.rgba.assign(static_cast<size_t>(width * height * 4), 0);
        bitmap.width = static_cast<int>(width);
        bitmap.height = static_cast<int>(height);
        return true;
    } catch (const std::bad_alloc&) {
        bitmap = Bitmap{};
        error = "not enough memory for the picture";
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// JPEG (libjpeg). libjpeg reports a fatal error by calling error_exit, which must not
// return: ours jumps back to DecodeJpeg. No object with a destructor lives in DecodeJpeg's
// frame between setjmp and the library calls, so the jump skips nothing.

struct JpegErrorManager {
    jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// A progressive file can have any number of scans, each a pass over the whole picture; a
// hostile one uses that to keep the decoder busy. Real pictures have a dozen or so.
constexpr int kMaxJpegScans = 200;

[[noreturn]] void JpegFail(j_common_ptr info, const char* text) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "%s", text);
    std::longjmp(errors->jump, 1);
}

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void JpegEmitMessage(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    // A file cut short would be completed with grey; we refuse it instead (and stop at
    // once, so a tiny file that declares a huge picture costs nothing).
    if (info->err->msg_code == JWRN_JPEG_EOF) JpegFail(info, "the file ends before the picture does");
    ++info->err->num_warnings;
}

void JpegOutputMessage(j_common_ptr) {}

void JpegProgress(j_common_ptr info) {
    if (!info->is_decompressor) return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->progressive_mode && decompress->input_scan_number > kMaxJpegScans)
        JpegFail(info, "too many scans in a progressive picture");
}

// Adobe writes CMYK inverted (the usual case); convert in place, 4 bytes per pixel.
void CmykToRgba(uint8_t* row, size_t pixels, bool inverted) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = row + i * 4;
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        p[0] = static_cast<uint8_t>(c * k / 255);
        p[1] = static_cast<uint8_t>(m * k / 255);
        p[2] = static_cast<uint8_t>(y * k / 255);
        p[3] = kOpaque;
    }
}

bool DecodeJpeg(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
                const DecodeLimits& limits) {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    jpeg_progress_mgr progress;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    errors.manager.emit_message = JpegEmitMessage;
    errors.manager.output_message = JpegOutputMessage;
    errors.message[0] = '\0';
    progress.progress_monitor = JpegProgress;

    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        bitmap = Bitmap{};
        error = std::string("damaged JPEG picture: ") + errors.message;
        return false;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress;
    // Beyond this the library asks for a backing store, which it does not have, and fails
    // cleanly instead of taking the memory.
    info.mem->max_memory_to_use =
        static_cast<long>(std::min<uint64_t>(limits.maxPixels * 8, LONG_MAX / 2));
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);

    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (!AllocatePixels(info.image_width, info.image_height, limits, bitmap, error)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    if (info.output_width != info.image_width || info.output_height != info.image_height ||
        info.output_components != 4)
        JpegFail(reinterpret_cast<j_common_ptr>(&info), "unexpected output format");

    const size_t stride = static_cast<size_t>(info.output_width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bitmap.rgba.data() + info.output_scanline * stride;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            JpegFail(reinterpret_cast<j_common_ptr>(&info), "the file ends before the picture does");
        if (cmyk) CmykToRgba(row, info.output_width, info.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// ---------------------------------------------------------------------------------------
// PNG (libpng's simplified API: it keeps its errors and warnings in the image record).

struct PngImageHolder {
    png_image image{};
    PngImageHolder() { image.version = PNG_IMAGE_VERSION; }
    ~PngImageHolder() { png_image_free(&image); }
    PngImageHolder(const PngImageHolder&) = delete;
    PngImageHolder& operator=(const PngImageHolder&) = delete;
};

bool DecodePng(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits) {
    PngImageHolder holder;
    png_image& image = holder.image;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        error = std::string("damaged PNG picture: ") + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    if (!AllocatePixels(image.width, image.height, limits, bitmap, error)) return false;
    const auto stride = static_cast<png_int_32>(image.width * 4);
    if (!png_image_finish_read(&image, nullptr, bitmap.rgba.data(), stride, nullptr)) {
        bitmap = Bitmap{};
        error = std::string("damaged PNG picture: ") + image.message;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// TIFF (libtiff, read from memory through client procedures; messages kept per handle).

struct MemoryReader {
    std::span<const uint8_t> data;
    uint64_t position = 0;
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* reader = static_cast<MemoryReader*>(handle);
    if (size <= 0 || reader->position >= reader->data.size()) return 0;
    const uint64_t count =
        std::min<uint64_t>(static_cast<uint64_t>(size), reader->data.size() - reader->position);
    std::memcpy(buffer, reader->data.data() + reader->position, count);
    reader->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* reader = static_cast<MemoryReader*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = reader->position;
    else if (whence == SEEK_END) base = reader->data.size();
    else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    reader->position = base + offset;
    return reader->position;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<MemoryReader*>(handle)->data.size(); }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffKeepError(TIFF*, void* userData, const char*, const char* format, va_list arguments) {
    auto* message = static_cast<std::string*>(userData);
    if (message->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        *message = text;
    }
    return 1;  // handled: nothing reaches standard error
}

int TiffIgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffDeleter {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

bool DecodeTiff(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
                const DecodeLimits& limits) {
    std::string message;
    std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) {
        error = "not enough memory for the picture";
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffKeepError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffIgnoreWarning, nullptr);
    // No single buffer of the library (a strip, a tile, a tag array) may be larger than
    // the largest picture we take at 8 bytes a pixel, or 64 MB for small limits.
    const uint64_t maxSingleAlloc =
        std::clamp<uint64_t>(limits.maxPixels * 8, 64ull << 20, uint64_t(INT64_MAX / 2));
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxSingleAlloc));

    MemoryReader reader{data};
    // "m": no memory mapping (there is no file to map).
    std::unique_ptr<TIFF, TiffDeleter> tiff(TIFFClientOpenExt(
        "picture", "rm", &reader, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
        TiffUnmap, options.get()));
    auto fail = [&](const std::string& fallback) {
        bitmap = Bitmap{};
        error = "damaged TIFF picture: " + (message.empty() ? fallback : message);
        return false;
    };
    if (!tiff) return fail("cannot be opened");

    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return fail("no picture size");
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tiff.get(), reason)) return fail(reason);
    if (!AllocatePixels(width, height, limits, bitmap, error)) return false;

    // The library writes each pixel as a 32-bit value (red in the low byte); the bitmap's
    // 4-byte pixels hold exactly that many bytes, so it reads straight into them and the
    // bytes are put in red, green, blue, alpha order afterwards.
    auto* raster = reinterpret_cast<uint32_t*>(bitmap.rgba.data());
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster, ORIENTATION_TOPLEFT, 1))
        return fail("the picture data cannot be read");
    const size_t pixels = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t value;
        std::memcpy(&value, bitmap.rgba.data() + i * 4, 4);
        uint8_t* p = bitmap.rgba.data() + i * 4;
        p[0] = static_cast<uint8_t>(TIFFGetR(value));
        p[1] = static_cast<uint8_t>(TIFFGetG(value));
        p[2] = static_cast<uint8_t>(TIFFGetB(value));
        p[3] = static_cast<uint8_t>(TIFFGetA(value));
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// GIF (giflib). Only the first frame is decoded, record by record: reading the whole file
// at once would decode every frame of an animation and take memory for each frame at the
// size the file declares for it, before any of our limits could look at it.

int GifRead(GifFileType* gif, GifByteType* buffer, int size) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (size <= 0 || reader->position >= reader->data.size()) return 0;
    const uint64_t count =
        std::min<uint64_t>(static_cast<uint64_t>(size), reader->data.size() - reader->position);
    std::memcpy(buffer, reader->data.data() + reader->position, count);
    reader->position += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

std::string GifError(int code) {
    const char* text = GifErrorString(code);
    return "damaged GIF picture: " + std::string(text ? text : "unknown error");
}

bool DecodeGifFrame(GifFileType* gif, int transparent, Bitmap& bitmap, std::string& error,
                    const DecodeLimits& limits) {
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
        error = "damaged GIF picture: the first frame has no pixels";
        return false;
    }
    const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colors || !colors->Colors || colors->ColorCount <= 0) {
        error = "damaged GIF picture: no colour table";
        return false;
    }
    // The frame sits on the logical screen; a frame reaching past it widens the picture.
    const uint64_t width = std::max<uint64_t>(std::max(gif->SWidth, 0),
                                              uint64_t(frame.Left) + uint64_t(frame.Width));
    const uint64_t height = std::max<uint64_t>(std::max(gif->SHeight, 0),
                                               uint64_t(frame.Top) + uint64_t(frame.Height));
    if (!AllocatePixels(width, height, limits, bitmap, error)) return false;

    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    auto putRow = [&](int row) {
        uint8_t* out = bitmap.rgba.data() + ((size_t(frame.Top) + row) * width + frame.Left) * 4;
        for (int x = 0; x < frame.Width; ++x, out += 4) {
            const int index = line[x];
            if (index == transparent) continue;  // stays transparent
            if (index < colors->ColorCount) {
                out[0] = colors->Colors[index].Red;
                out[1] = colors->Colors[index].Green;
                out[2] = colors->Colors[index].Blue;
            }  // an index past the table reads as black
            out[3] = kOpaque;
        }
    };
    auto readRow = [&](int row) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return false;
        putRow(row);
        return true;
    };
    if (frame.Interlace) {
        // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
        constexpr int kStart[] = {0, 4, 2, 1};
        constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = kStart[pass]; row < frame.Height; row += kStep[pass])
                if (!readRow(row)) {
                    bitmap = Bitmap{};
                    error = GifError(gif->Error);
                    return false;
                }
    } else {
        for (int row = 0; row < frame.Height; ++row)
            if (!readRow(row)) {
                bitmap = Bitmap{};
                error = GifError(gif->Error);
                return false;
            }
    }
    return true;
}

bool DecodeGif(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits) {
    MemoryReader reader{data};
    int code = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, GifRead, &code));
    if (!gif) {
        error = GifError(code);
        return false;
    }
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            error = GifError(gif->Error);
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                error = GifError(gif->Error);
                return false;
            }
            return DecodeGifFrame(gif.get(), transparent, bitmap, error, limits);
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int function = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR) {
                error = GifError(gif->Error);
                return false;
            }
            if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
            }
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    error = GifError(gif->Error);
                    return false;
                }
            }
            continue;
        }
        error = "damaged GIF picture: no frame in the file";
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Windows bitmap: uncompressed, 1, 4, 8, 16 (5-5-5), 24 or 32 bits a pixel.

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool DecodeBmp(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits) {
    auto fail = [&](const char* why) {
        bitmap = Bitmap{};
        error = std::string("damaged BMP picture: ") + why;
        return false;
    };
    if (data.size() < 26) return fail("the file ends in its header");
    const uint64_t pixelOffset = Le32(&data[10]);
    const uint32_t headerSize = Le32(&data[14]);
    if (headerSize < 12 || 14 + uint64_t(headerSize) > data.size())
        return fail("the file ends in its header");
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0, paletteUsed = 0, paletteEntryBytes = 4;
    const uint8_t* h = &data[14];
    if (headerSize == 12) {
        width = Le16(h + 4);
        height = Le16(h + 6);
        bits = Le16(h + 10);
        paletteEntryBytes = 3;
    } else {
        if (headerSize < 40) return fail("unknown header");
        width = static_cast<int32_t>(Le32(h + 4));
        height = static_cast<int32_t>(Le32(h + 8));
        bits = Le16(h + 14);
        compression = Le32(h + 16);
        paletteUsed = Le32(h + 32);
    }
    if (compression != 0) {
        error = "BMP picture with compression, which is not supported";
        return false;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail("unknown number of bits a pixel");
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0) return fail("the picture has no pixels");

    // The palette follows the header.
    std::vector<Rgb> palette;
    if (bits <= 8) {
        const uint32_t entries = paletteUsed == 0 || paletteUsed > (1u << bits) ? (1u << bits) : paletteUsed;
        const uint64_t start = 14 + uint64_t(headerSize);
        for (uint32_t i = 0; i < entries && start + (i + 1) * uint64_t(paletteEntryBytes) <= data.size(); ++i) {
            const uint8_t* e = &data[start + i * paletteEntryBytes];
            palette.push_back(Rgb{e[2], e[1], e[0]});
        }
    }
    if (!AllocatePixels(uint64_t(width), uint64_t(height), limits, bitmap, error)) return false;
    const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
    if (pixelOffset > data.size() || stride * uint64_t(height) > data.size() - pixelOffset)
        return fail("the file ends before the picture does");

    for (int64_t row = 0; row < height; ++row) {
        const uint8_t* in = &data[pixelOffset + stride * uint64_t(topDown ? row : height - 1 - row)];
        uint8_t* out = bitmap.rgba.data() + uint64_t(row) * uint64_t(width) * 4;
        for (int64_t x = 0; x < width; ++x, out += 4) {
            out[3] = kOpaque;
            if (bits <= 8) {
                const uint64_t bit = uint64_t(x) * bits;
                const unsigned index =
                    (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index < palette.size()) {
                    out[0] = palette[index].red;
                    out[1] = palette[index].green;
                    out[2] = palette[index].blue;
                }
            } else if (bits == 16) {
                const uint32_t v = Le16(in + x * 2);
                out[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
                out[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
                out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
            } else {
                const uint8_t* p = in + x * (bits / 8);
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Binary PGM ("P5") and PPM ("P6"), 8 or 16 bits a sample.

bool DecodePnm(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits) {
    auto fail = [&](const char* why) {
        bitmap = Bitmap{};
        error = std::string("damaged PGM/PPM picture: ") + why;
        return false;
    };
    const bool colour = data[1] == '6';
    size_t at = 2;
    // Reads the next header number, skipping white space and "#" comments.
    auto number = [&](uint64_t& value) {
        for (;;) {
            while (at < data.size() && std::strchr(" \t\r\n\v\f", data[at]) && data[at]) ++at;
            if (at < data.size() && data[at] == '#') {
                while (at < data.size() && data[at] != '\n' && data[at] != '\r') ++at;
                continue;
            }
            break;
        }
        if (at >= data.size() || data[at] < '0' || data[at] > '9') return false;
        value = 0;
        while (at < data.size() && data[at] >= '0' && data[at] <= '9') {
            value = value * 10 + (data[at++] - '0');
            if (value > UINT32_MAX) return false;
        }
        return true;
    };
    uint64_t width = 0, height = 0, maxValue = 0;
    if (!number(width) || !number(height) || !number(maxValue)) return fail("bad header");
    if (maxValue == 0 || maxValue > 65535) return fail("bad maximum value");
    if (at >= data.size()) return fail("the file ends before the picture does");
    ++at;  // the single white space character after the header
    if (!AllocatePixels(width, height, limits, bitmap, error)) return false;
    const uint64_t sampleBytes = maxValue > 255 ? 2 : 1;
    const uint64_t channels = colour ? 3 : 1;
    const uint64_t pixels = width * height;
    if ((data.size() - at) / (sampleBytes * channels) < pixels)
        return fail("the file ends before the picture does");
    const uint8_t* in = data.data() + at;
    auto sample = [&]() {
        uint32_t v = *in++;
        if (sampleBytes == 2) v = (v << 8) | *in++;
        return static_cast<uint8_t>(std::min<uint64_t>(v, maxValue) * 255 / maxValue);
    };
    uint8_t* out = bitmap.rgba.data();
    for (uint64_t i = 0; i < pixels; ++i, out += 4) {
        out[0] = sample();
        out[1] = colour ? sample() : out[0];
        out[2] = colour ? sample() : out[0];
        out[3] = kOpaque;
    }
    return true;
}

}  // namespace

ImageFormat DetectImageFormat(std::span<const uint8_t> head) {
    auto startsWith = [&](std::initializer_list<uint8_t> magic) {
        return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
    };
    if (startsWith({0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
    if (startsWith({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return ImageFormat::Png;
    if (startsWith({'G', 'I', 'F', '8', '7', 'a'}) || startsWith({'G', 'I', 'F', '8', '9', 'a'}))
        return ImageFormat::Gif;
    if (startsWith({'I', 'I', 42, 0}) || startsWith({'M', 'M', 0, 42}) ||
        startsWith({'I', 'I', 43, 0}) || startsWith({'M', 'M', 0, 43}))
        return ImageFormat::Tiff;
    if (startsWith({'B', 'M'})) return ImageFormat::Bmp;
    if (head.size() >= 3 && head[0] == 'P' && (head[1] == '5' || head[1] == '6') &&
        std::strchr(" \t\r\n#", head[2]) && head[2])
        return ImageFormat::Pnm;
    return ImageFormat::Unknown;
}

std::string_view ImageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Gif: return "GIF";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Pnm: return "PGM/PPM";
        case ImageFormat::Unknown: break;
    }
    return "unknown";
}

bool DecodeImage(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
                 const DecodeLimits& limits) {
    bitmap = Bitmap{};
    error.clear();
    if (data.empty()) {
        error = "the file is empty";
        return false;
    }
    bool decoded = false;
    try {
        switch (DetectImageFormat(data)) {
            case ImageFormat::Jpeg: decoded = DecodeJpeg(data, bitmap, error, limits); break;
            case ImageFormat::Png: decoded = DecodePng(data, bitmap, error, limits); break;
            case ImageFormat::Gif: decoded = DecodeGif(data, bitmap, error, limits); break;
            case ImageFormat::Tiff: decoded = DecodeTiff(data, bitmap, error, limits); break;
            case ImageFormat::Bmp: decoded = DecodeBmp(data, bitmap, error, limits); break;
            case ImageFormat::Pnm: decoded = DecodePnm(data, bitmap, error, limits); break;
            case ImageFormat::Unknown:
                error = "not a picture in a known format (JPEG, PNG, GIF, TIFF, BMP, PGM/PPM)";
                break;
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the picture";
        decoded = false;
    }
    if (!decoded) bitmap = Bitmap{};
    return decoded;
}

bool DecodeImageFile(const std::string& path, Bitmap& bitmap, std::string& error,
                     const DecodeLimits& limits) {
    bitmap = Bitmap{};
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::string("the picture file cannot be opened (") + std::strerror(errno) + ")";
        return false;
    }
    std::vector<uint8_t> data;
    try {
        uint8_t chunk[65536];
        for (;;) {
            const size_t count = std::fread(chunk, 1, sizeof chunk, file.get());
            if (count == 0) break;
            if (data.size() + count > limits.maxFileBytes) {
                error = "the picture file is too large";
                return false;
            }
            data.insert(data.end(), chunk, chunk + count);
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the picture";
        return false;
    }
    if (std::ferror(file.get())) {
        error = "the picture file cannot be read";
        return false;
    }
    return DecodeImage(data, bitmap, error, limits);
}

}  // namespace tessaro
