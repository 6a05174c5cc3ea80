// JPEG (libjpeg). libjpeg reports a fatal error by calling error_exit, which must not
// return: ours jumps back to DecodeJpeg. No object with a destructor lives in DecodeJpeg's
// frame (the row sink and the row buffer belong to the caller), so the jump skips nothing.

#include "picture/ImageDecoderFormats.h"

#include <climits>
#include <csetjmp>
#include <cstdio>

// libjpeg needs FILE declared before its header.
#include <jerror.h>
#include <jpeglib.h>

namespace tessaro::image_decoding {
namespace {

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

}  // namespace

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
        !sink.beginReduced(info.output_width, info.output_height, outWidth, outHeight, bitmap,
                           error))
        JpegFail(reinterpret_cast<j_common_ptr>(&info),
                 "unexpected output format or not enough memory");

    if (!ResizeRow(row, static_cast<size_t>(info.output_width) * 4))
        JpegFail(reinterpret_cast<j_common_ptr>(&info), "not enough memory for a row");
    while (info.output_scanline < info.output_height) {
        const uint32_t y = info.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            JpegFail(reinterpret_cast<j_common_ptr>(&info),
                     "the file ends before the picture does");
        if (!sink.wants(y)) continue;
        if (cmyk) CmykToRgba(row.data(), info.output_width, info.saw_Adobe_marker);
        sink.put(y, row.data());
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace tessaro::image_decoding
