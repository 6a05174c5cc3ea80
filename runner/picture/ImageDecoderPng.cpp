// PNG (libpng, row by row). libpng reports a fatal error through our error function, which
// jumps back to DecodePng; as for JPEG, nothing with a destructor lives in its frame.

#include "picture/ImageDecoderFormats.h"

#include <csetjmp>
#include <cstdio>

#include <png.h>

namespace tessaro::image_decoding {
namespace {

// Serves as both libpng's error pointer and its read pointer. Its members need no destructor, so
// it may live in the frame that longjmp returns to.
struct PngReader {
    std::span<const uint8_t> data;
    size_t position = 0;
    std::jmp_buf jump;
    char message[256] = "";
};

// libpng requires that its error function does not return. The text is copied into the reader
// first, because it may not outlive the jump.
[[noreturn]] void PngFail(png_structp png, png_const_charp text) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", text ? text : "unknown error");
    std::longjmp(reader->jump, 1);
}

void PngIgnoreWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t size) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // position never passes the end of the data, so the subtraction cannot wrap. libpng expects
    // the full size or an error, hence no short reads here.
    if (size > reader->data.size() - reader->position)
        PngFail(png, "the file ends before the picture does");
    std::memcpy(out, reader->data.data() + reader->position, size);
    reader->position += size;
}

// Text and profile chunks are not needed; a compressed one may not inflate beyond this.
constexpr size_t kMaxPngChunkBytes = 8u << 20;

}  // namespace

// Each picture pixel belongs to exactly one pass, so a bitmap pixel is written once, in the pass
// that carries its source pixel. An 8 x 8 picture reduced to 4 x 4 takes rows and columns 1, 3, 5
// and 7, all of which come in the last pass, number 6. The wants test comes first because it keeps
// y within rowTarget_.
void RowSink::putPass(uint32_t y, const uint8_t* row, int pass) {
    if (!wants(y) || !PNG_ROW_IN_INTERLACE_PASS(y, pass)) return;
    uint8_t* out = bitmap_->rgba.data() + size_t(reduced_ ? rowTarget_[y] : y) * bitmap_->width * 4;
    for (uint32_t column = 0; column < static_cast<uint32_t>(bitmap_->width); ++column, out += 4) {
        const uint32_t x = reduced_ ? columns_[column] : column;
        if (PNG_COL_IN_INTERLACE_PASS(x, pass)) std::memcpy(out, row + size_t(x) * 4, 4);
    }
}

bool DecodePng(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row) {
    PngReader reader;
    reader.data = data;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, PngFail, PngIgnoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "not enough memory for the picture";
        return false;
    }
    // Must be set before the calls below, which can all end in PngFail. png and info are not
    // changed after this point, so their values still hold after the jump.
    if (setjmp(reader.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        bitmap = Bitmap{};
        // A reason already set by the sink is kept; it says more than the empty text passed along
        // with it.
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
    // Samples are spread over the full range: in a 2-bit picture, 1 becomes 85 and 3 becomes 255.
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparency) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparency)
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Colours stored with another gamma (a gAMA chunk) are brought to the screen's sRGB.
    double fileGamma = 0;
    if (png_get_gAMA(png, info, &fileGamma) && fileGamma > 0)
        png_set_gamma(png, PNG_DEFAULT_sRGB, fileGamma);
    // Gives 7 for an interlaced picture and 1 otherwise. Like the conversions above, it has to
    // come before png_read_update_info, which settles the row format.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // png_read_row writes this many bytes into a buffer of width x 4, so any other size would
    // overrun it or leave it partly filled.
    if (png_get_rowbytes(png, info) != size_t(width) * 4) PngFail(png, "unexpected row format");

    if (!sink.begin(width, height, limits, bitmap, error)) PngFail(png, "");
    if (!ResizeRow(row, size_t(width) * 4)) PngFail(png, "not enough memory for a row");
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            // Unwanted rows are read too, since libpng goes through the rows of every pass in
            // order.
            png_read_row(png, row.data(), nullptr);
            if (passes == 1)
                sink.put(y, row.data());
            else
                sink.putPass(y, row.data(), pass);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace tessaro::image_decoding
