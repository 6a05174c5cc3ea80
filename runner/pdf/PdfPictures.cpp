#include "pdf/PdfPictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

// libjpeg needs FILE declared before its header.
#include <jerror.h>
#include <jpeglib.h>

#include "system/ContentDigest.h"
#include "system/Files.h"
#include "picture/ImageDecoder.h"

namespace tessaro {

Result<std::vector<uint8_t>> ReadPictureFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) return Error{"cannot read the file", errno};
    if (!S_ISREG(info.st_mode)) return Error{"not a file"};
    if (static_cast<uint64_t>(info.st_size) > kMaxPictureFileBytes)
        return Error{"the picture file is too large"};
    Result<std::vector<uint8_t>> bytes = ReadWholeFileBytes(fd.get(), kMaxPictureFileBytes);
    if (!bytes) {
        if (bytes.error().code == ENOMEM) return Error{"not enough memory for the picture"};
        if (bytes.error().code == EFBIG) return Error{"the picture file is too large"};
        return Error{"cannot read the file"};
    }
    // A file that changed while it was read is not taken half old, half new.
    if (bytes->size() != static_cast<uint64_t>(info.st_size)) return Error{"cannot read the file"};
    return bytes;
}

namespace {

// What libjpeg's header reader found, kept outside the frame it may jump out of.
struct JpegProbe {
    jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    bool ended = false;  // the data ended before the header did
    int failedCode = 0;  // libjpeg's message code when it gave up
    int marker = 0;      // the marker being read when it stopped; 0 between markers
    char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void ProbeErrorExit(j_common_ptr info) {
    auto* probe = reinterpret_cast<JpegProbe*>(info->err);
    probe->failedCode = info->err->msg_code;
    probe->marker = reinterpret_cast<j_decompress_ptr>(info)->unread_marker;
    (*info->err->format_message)(info, probe->message);
    std::longjmp(probe->jump, 1);
}

void ProbeEmitMessage(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    auto* probe = reinterpret_cast<JpegProbe*>(info->err);
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    // The end of the data stops the reading at once (libjpeg would go on with a made-up end
    // marker), and so do bytes that are not a marker where one is due before the frame.
    const bool extraneous = info->err->msg_code == JWRN_EXTRANEOUS_DATA && !decompress->comp_info;
    if (info->err->msg_code == JWRN_JPEG_EOF || extraneous) {
        probe->ended = info->err->msg_code == JWRN_JPEG_EOF;
        probe->failedCode = info->err->msg_code;
        probe->marker = decompress->unread_marker;
        std::longjmp(probe->jump, 1);
    }
}

void ProbeOutputMessage(j_common_ptr) {}

// A start-of-frame marker (the ones libjpeg reads and the ones it refuses).
bool IsFrameMarker(int marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Reads the header up to the first scan. Returns false when libjpeg stopped early; probe
// says why. Nothing with a destructor lives in this frame, so libjpeg may jump out of it.
bool ReadJpegHeader(std::span<const uint8_t> data, jpeg_decompress_struct& info, JpegProbe& probe) {
    info.err = jpeg_std_error(&probe.manager);
    probe.manager.error_exit = ProbeErrorExit;
    probe.manager.emit_message = ProbeEmitMessage;
    probe.manager.output_message = ProbeOutputMessage;
    if (setjmp(probe.jump)) return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    return true;
}

// The frame header as the PDF writer needs it: Huffman coding, 8-bit samples, a size, and
// one, three or four colour components.
Result<void> CheckJpegFrame(const jpeg_decompress_struct& info) {
    // Baseline, extended sequential and progressive Huffman coding can be embedded;
    // lossless and arithmetic coding cannot be shown by every reader.
    if (info.arith_code)
        return Error{"unsupported JPEG coding (SOF" +
                     std::to_string(info.progressive_mode ? 10 : 9) + ")"};
    if (info.data_precision != 8)
        return Error{"unsupported JPEG precision " + std::to_string(info.data_precision)};
    if (info.image_width == 0 || info.image_height == 0)
        return Error{"JPEG file without picture size"};
    if (info.num_components != 1 && info.num_components != 3 && info.num_components != 4)
        return Error{"unsupported JPEG with " + std::to_string(info.num_components) +
                     " components"};
    return Ok();
}

}  // namespace

Result<void> CheckJpegData(std::span<const uint8_t> data) {
    if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return Error{"not a JPEG file"};
    jpeg_decompress_struct info{};
    JpegProbe probe;
    const bool read = ReadJpegHeader(data, info, probe);
    // Only the frame header matters (the PDF writer reads no further): once it has been read
    // whole, whatever stopped libjpeg after it is no concern of ours.
    const bool frameRead = info.comp_info != nullptr && !IsFrameMarker(probe.marker);
    std::optional<Error> refusal;
    if (read || frameRead) {
        if (Result<void> frame = CheckJpegFrame(info); !frame) refusal = frame.error();
    } else if (IsFrameMarker(probe.marker) && probe.marker > 0xC2) {
        refusal = Error{"unsupported JPEG coding (SOF" + std::to_string(probe.marker - 0xC0) + ")"};
    } else if (probe.ended) {
        // Between two segments (not after the 0xFF that starts a marker) nothing is cut.
        const bool betweenSegments = probe.marker == 0 && data.back() != 0xFF;
        refusal = Error{betweenSegments ? "truncated JPEG file (no frame header)"
                                        : "truncated JPEG file"};
    } else if (probe.failedCode == JWRN_EXTRANEOUS_DATA) {
        refusal = Error{"damaged JPEG file (marker expected)"};
    } else if (IsFrameMarker(probe.marker)) {
        // The frame header's values are read before libjpeg judges them.
        if (Result<void> frame = CheckJpegFrame(info); !frame)
            refusal = frame.error();
        else
            refusal = Error{std::string("damaged JPEG file (") + probe.message + ")"};
    } else if (probe.failedCode == JERR_SOS_NO_SOF || probe.failedCode == JERR_NO_IMAGE) {
        refusal = Error{"JPEG file without frame header"};
    } else if (probe.failedCode == JERR_BAD_LENGTH) {
        refusal = Error{"damaged JPEG file (segment length)"};
    } else {
        refusal = Error{std::string("damaged JPEG file (") + probe.message + ")"};
    }
    jpeg_destroy_decompress(&info);
    if (refusal) return std::move(*refusal);
    return Ok();
}

Result<RgbPicture> DecodeRgbPicture(std::span<const uint8_t> data, const std::string& type) {
    const ImageFormat wanted = type == "gif" ? ImageFormat::Gif : ImageFormat::Tiff;
    if (DetectImageFormat(data.first(std::min<size_t>(data.size(), 16))) != wanted)
        return Error{"not a " + std::string(ImageFormatName(wanted)) + " file"};

    DecodeLimits limits;
    limits.maxPixels = kMaxPicturePixels;
    limits.fitWidth = kMaxPdfPictureSide;
    limits.fitHeight = kMaxPdfPictureSide;
    limits.keepAspect = true;
    Result<Bitmap> decoded = DecodeImage(data, limits);
    if (!decoded) return decoded.error();
    Bitmap& bitmap = *decoded;

    // Transparent pixels become white paper; the RGBA copy is written over in place and
    // then cut to its RGB length, so the picture is held once.
    RgbPicture picture;
    picture.width = static_cast<unsigned>(bitmap.width);
    picture.height = static_cast<unsigned>(bitmap.height);
    const uint8_t* in = bitmap.rgba.data();
    uint8_t* out = bitmap.rgba.data();
    for (size_t i = 0, n = static_cast<size_t>(picture.width) * picture.height; i < n; ++i) {
        const unsigned alpha = in[3];
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<uint8_t>((in[c] * alpha + 255u * (255u - alpha) + 127u) / 255u);
        in += 4;
        out += 3;
    }
    bitmap.rgba.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    picture.rgb = std::move(bitmap.rgba);
    return picture;
}

std::string PictureKey(const std::string& type, std::span<const uint8_t> data) {
    // The plain SHA-256 the writers use: OpenSSL's EVP interface would look the algorithm up
    // in its provider tables on every page that shows the picture.
    Sha256 hash;
    hash.update(data.data(), data.size());
    const std::string hex = hash.hex();
    return hex.empty() ? std::string() : type + ":" + hex;
}

}  // namespace tessaro
