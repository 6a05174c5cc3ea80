#include "render/ImageDecoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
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
// before any pixel memory is taken.
bool CheckSize(uint64_t width, uint64_t height, const DecodeLimits& limits, std::string& error) {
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
                    columns_[x] = static_cast<uint32_t>((2 * uint64_t(x) + 1) * width / (2 * uint64_t(outWidth)));
                // Each picture row is used by at most one bitmap row (the bitmap is not taller).
                rowTarget_.assign(height, -1);
                for (uint32_t y = 0; y < outHeight; ++y)
                    rowTarget_[(2 * uint64_t(y) + 1) * height / (2 * uint64_t(outHeight))] = static_cast<int32_t>(y);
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
    void putPass(uint32_t y, const uint8_t* row, int pass) {
        if (!wants(y) || !PNG_ROW_IN_INTERLACE_PASS(y, pass)) return;
        uint8_t* out = bitmap_->rgba.data() + size_t(reduced_ ? rowTarget_[y] : y) * bitmap_->width * 4;
        for (uint32_t column = 0; column < static_cast<uint32_t>(bitmap_->width); ++column, out += 4) {
            const uint32_t x = reduced_ ? columns_[column] : column;
            if (PNG_COL_IN_INTERLACE_PASS(x, pass)) std::memcpy(out, row + size_t(x) * 4, 4);
        }
    }

private:
    Bitmap* bitmap_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool reduced_ = false;
    std::vector<uint32_t> columns_;  // picture column of each bitmap column
    std::vector<int32_t> rowTarget_;  // bitmap row of each picture row, -1 when unused
};

// Gives a row buffer its size without letting an exception through a library's frame.
bool ResizeRow(std::vector<uint8_t>& row, size_t size) noexcept {
    try {
        row.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// JPEG (libjpeg). libjpeg reports a fatal error by calling error_exit, which must not
// return: ours jumps back to DecodeJpeg. No object with a destructor lives in DecodeJpeg's
// frame (the row sink and the row buffer belong to the caller), so the jump skips nothing.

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
    // The same for picture data that ends at a marker before the picture is complete (a
    // file that lies about its size), which would be completed with grey as well.
    if (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)
        JpegFail(info, "the file ends before the picture does");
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
                const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row) {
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
        static_cast<long>(std::min<uint64_t>(limits.maxWorkingBytes, LONG_MAX / 2));
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);

    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (!CheckSize(info.image_width, info.image_height, limits, error)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // The library decodes at n/8 of the size for n = 1..8; the smallest scale that still
    // gives at least the bitmap's size does the most work for us.
    uint32_t outWidth = 0, outHeight = 0;
    ReducedSize(info.image_width, info.image_height, limits, outWidth, outHeight);
    info.scale_denom = 8;
    for (info.scale_num = 1; info.scale_num < 8; ++info.scale_num) {
        jpeg_calc_output_dimensions(&info);
        if (info.output_width >= outWidth && info.output_height >= outHeight) break;
    }
    jpeg_start_decompress(&info);
    if (info.output_components != 4 || info.output_width < 1 || info.output_height < 1 ||
        !sink.beginReduced(info.output_width, info.output_height, outWidth, outHeight, bitmap, error))
        JpegFail(reinterpret_cast<j_common_ptr>(&info), "unexpected output format or not enough memory");

    if (!ResizeRow(row, static_cast<size_t>(info.output_width) * 4))
        JpegFail(reinterpret_cast<j_common_ptr>(&info), "not enough memory for a row");
    while (info.output_scanline < info.output_height) {
        const uint32_t y = info.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            JpegFail(reinterpret_cast<j_common_ptr>(&info), "the file ends before the picture does");
        if (!sink.wants(y)) continue;
        if (cmyk) CmykToRgba(row.data(), info.output_width, info.saw_Adobe_marker);
        sink.put(y, row.data());
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// ---------------------------------------------------------------------------------------
// PNG (libpng, row by row). libpng reports a fatal error through our error function, which
// jumps back to DecodePng; as for JPEG, nothing with a destructor lives in its frame.

struct PngReader {
    std::span<const uint8_t> data;
    size_t position = 0;
    std::jmp_buf jump;
    char message[256] = "";
};

[[noreturn]] void PngFail(png_structp png, png_const_charp text) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", text ? text : "unknown error");
    std::longjmp(reader->jump, 1);
}

void PngIgnoreWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t size) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (size > reader->data.size() - reader->position) PngFail(png, "the file ends before the picture does");
    std::memcpy(out, reader->data.data() + reader->position, size);
    reader->position += size;
}

// Text and profile chunks are not needed; a compressed one may not inflate beyond this.
constexpr size_t kMaxPngChunkBytes = 8u << 20;

bool DecodePng(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row) {
    PngReader reader;
    reader.data = data;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, PngFail, PngIgnoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "not enough memory for the picture";
        return false;
    }
    if (setjmp(reader.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        bitmap = Bitmap{};
        if (error.empty()) error = std::string("damaged PNG picture: ") + reader.message;
        return false;
    }
    png_set_read_fn(png, &reader, PngRead);
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    // Every kind of PNG becomes 8-bit RGBA.
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparency) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Colours stored with another gamma (a gAMA chunk) are brought to the screen's sRGB.
    double fileGamma = 0;
    if (png_get_gAMA(png, info, &fileGamma) && fileGamma > 0) png_set_gamma(png, PNG_DEFAULT_sRGB, fileGamma);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) PngFail(png, "unexpected row format");

    if (!sink.begin(width, height, limits, bitmap, error)) PngFail(png, "");
    if (!ResizeRow(row, size_t(width) * 4)) PngFail(png, "not enough memory for a row");
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            if (passes == 1) sink.put(y, row.data());
            else sink.putPass(y, row.data(), pass);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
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

struct TiffRgbaImage {
    TIFFRGBAImage image{};
    bool begun = false;
    ~TiffRgbaImage() {
        if (begun) TIFFRGBAImageEnd(&image);
    }
};

bool DecodeTiff(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
                const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row) {
    std::string message;
    std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) {
        error = "not enough memory for the picture";
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffKeepError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffIgnoreWarning, nullptr);
    // No single buffer of the library (a strip, a tile, a tag array) may be larger than
    // the working memory a picture may take.
    const uint64_t maxSingleAlloc = std::clamp<uint64_t>(limits.maxWorkingBytes, 1u << 20, uint64_t(INT64_MAX / 2));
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
    if (!sink.begin(width, height, limits, bitmap, error)) return false;

    // The library reads a band of rows at a time: a strip's or a tile's height, kept to
    // 32 MB. (A strip taller than the band is decoded again for each band it covers, so the
    // band is not made smaller than it must be.) Each pixel comes as a 32-bit value, red in
    // the low byte.
    TiffRgbaImage reading;
    if (!TIFFRGBAImageBegin(&reading.image, tiff.get(), 1, reason)) return fail(reason);
    reading.begun = true;
    reading.image.req_orientation = ORIENTATION_TOPLEFT;
    uint32_t band = 0;
    if (TIFFIsTiled(tiff.get())) TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &band);
    else TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &band);
    const uint32_t maxBand = std::max<uint32_t>(1, static_cast<uint32_t>((32u << 20) / (uint64_t(width) * 4)));
    band = std::clamp<uint32_t>(band, 1, std::min(maxBand, height));
    std::vector<uint32_t> raster(size_t(width) * band);
    row.resize(size_t(width) * 4);
    for (uint32_t top = 0; top < height; top += band) {
        const uint32_t rows = std::min(band, height - top);
        reading.image.row_offset = static_cast<int>(top);
        reading.image.col_offset = 0;
        if (!TIFFRGBAImageGet(&reading.image, raster.data(), width, rows))
            return fail("the picture data cannot be read");
        for (uint32_t r = 0; r < rows; ++r) {
            if (!sink.wants(top + r)) continue;
            const uint32_t* in = raster.data() + size_t(r) * width;
            uint8_t* p = row.data();
            for (uint32_t x = 0; x < width; ++x, p += 4) {
                p[0] = static_cast<uint8_t>(TIFFGetR(in[x]));
                p[1] = static_cast<uint8_t>(TIFFGetG(in[x]));
                p[2] = static_cast<uint8_t>(TIFFGetB(in[x]));
                p[3] = static_cast<uint8_t>(TIFFGetA(in[x]));
            }
            sink.put(top + r, row.data());
        }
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
                    const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& canvasRow) {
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
    if (!sink.begin(width, height, limits, bitmap, error)) return false;

    // Pixels outside the frame, and transparent ones, stay transparent (all zero).
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    canvasRow.assign(static_cast<size_t>(width) * 4, 0);
    auto putRow = [&](int row) {
        const uint32_t y = static_cast<uint32_t>(frame.Top + row);
        if (!sink.wants(y)) return;
        uint8_t* out = canvasRow.data() + size_t(frame.Left) * 4;
        for (int x = 0; x < frame.Width; ++x, out += 4) {
            const int index = line[x];
            if (index == transparent) {
                std::memset(out, 0, 4);
                continue;
            }
            if (index < colors->ColorCount) {
                out[0] = colors->Colors[index].Red;
                out[1] = colors->Colors[index].Green;
                out[2] = colors->Colors[index].Blue;
            } else {
                out[0] = out[1] = out[2] = 0;  // an index past the table reads as black
            }
            out[3] = kOpaque;
        }
        sink.put(y, canvasRow.data());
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
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row) {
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
            return DecodeGifFrame(gif.get(), transparent, bitmap, error, limits, sink, row);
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
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& rowBuffer) {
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
    if (!CheckSize(uint64_t(width), uint64_t(height), limits, error)) return false;
    const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
    if (pixelOffset > data.size() || stride * uint64_t(height) > data.size() - pixelOffset)
        return fail("the file ends before the picture does");
    if (!sink.begin(uint64_t(width), uint64_t(height), limits, bitmap, error)) return false;
    rowBuffer.assign(size_t(width) * 4, 0);

    for (int64_t row = 0; row < height; ++row) {
        if (!sink.wants(static_cast<uint32_t>(row))) continue;
        const uint8_t* in = &data[pixelOffset + stride * uint64_t(topDown ? row : height - 1 - row)];
        uint8_t* out = rowBuffer.data();
        for (int64_t x = 0; x < width; ++x, out += 4) {
            out[3] = kOpaque;
            if (bits <= 8) {
                const uint64_t bit = uint64_t(x) * bits;
                const unsigned index =
                    (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                const Rgb colour = index < palette.size() ? palette[index] : Rgb{0, 0, 0};
                out[0] = colour.red;
                out[1] = colour.green;
                out[2] = colour.blue;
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
        sink.put(static_cast<uint32_t>(row), rowBuffer.data());
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Binary PGM ("P5") and PPM ("P6"), 8 or 16 bits a sample.

bool DecodePnm(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row) {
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
    if (!CheckSize(width, height, limits, error)) return false;
    const uint64_t sampleBytes = maxValue > 255 ? 2 : 1;
    const uint64_t channels = colour ? 3 : 1;
    if ((data.size() - at) / (sampleBytes * channels) / width < height)
        return fail("the file ends before the picture does");
    if (!sink.begin(width, height, limits, bitmap, error)) return false;
    row.resize(size_t(width) * 4);
    const uint64_t rowBytes = width * sampleBytes * channels;
    for (uint32_t y = 0; y < height; ++y) {
        if (!sink.wants(y)) continue;
        const uint8_t* in = data.data() + at + y * rowBytes;
        auto sample = [&]() {
            uint32_t v = *in++;
            if (sampleBytes == 2) v = (v << 8) | *in++;
            return static_cast<uint8_t>(std::min<uint64_t>(v, maxValue) * 255 / maxValue);
        };
        uint8_t* out = row.data();
        for (uint64_t x = 0; x < width; ++x, out += 4) {
            out[0] = sample();
            out[1] = colour ? sample() : out[0];
            out[2] = colour ? sample() : out[0];
            out[3] = kOpaque;
        }
        sink.put(y, row.data());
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

void ReducedSize(uint64_t width, uint64_t height, const DecodeLimits& limits, uint32_t& outWidth,
                 uint32_t& outHeight) {
    width = std::clamp<uint64_t>(width, 1, kMaxPictureSide);
    height = std::clamp<uint64_t>(height, 1, kMaxPictureSide);
    double w = static_cast<double>(width), h = static_cast<double>(height);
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
        const double factor = std::sqrt(static_cast<double>(limits.maxBitmapPixels) / (w * h));
        w *= factor;
        h *= factor;
    }
    outWidth = static_cast<uint32_t>(std::clamp<double>(std::floor(w + 0.5), 1, static_cast<double>(width)));
    outHeight = static_cast<uint32_t>(std::clamp<double>(std::floor(h + 0.5), 1, static_cast<double>(height)));
    // Rounding up may pass the pixel bound by a row or a column.
    while (limits.maxBitmapPixels && uint64_t(outWidth) * outHeight > limits.maxBitmapPixels) {
        if (outWidth >= outHeight && outWidth > 1) --outWidth;
        else if (outHeight > 1) --outHeight;
        else break;
    }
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
    RowSink sink;
    std::vector<uint8_t> row;
    try {
        switch (DetectImageFormat(data)) {
            case ImageFormat::Jpeg: decoded = DecodeJpeg(data, bitmap, error, limits, sink, row); break;
            case ImageFormat::Png: decoded = DecodePng(data, bitmap, error, limits, sink, row); break;
            case ImageFormat::Gif: decoded = DecodeGif(data, bitmap, error, limits, sink, row); break;
            case ImageFormat::Tiff: decoded = DecodeTiff(data, bitmap, error, limits, sink, row); break;
            case ImageFormat::Bmp: decoded = DecodeBmp(data, bitmap, error, limits, sink, row); break;
            case ImageFormat::Pnm: decoded = DecodePnm(data, bitmap, error, limits, sink, row); break;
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
        // Taken at its size at once: growing step by step would hold the file twice.
        struct stat info {};
        if (::fstat(::fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<uint64_t>(info.st_size) <= limits.maxFileBytes)
            data.reserve(static_cast<size_t>(info.st_size));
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
