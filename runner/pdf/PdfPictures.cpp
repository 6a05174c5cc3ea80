#include "pdf/PdfPictures.h"

#include <fstream>
#include <span>

#include "render/ImageDecoder.h"

#include <cstdio>
#include <memory>

namespace tessaro {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string CheckJpegFile(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return "cannot read the file";
    std::FILE* in = file.get();
    if (std::fgetc(in) != 0xFF || std::fgetc(in) != 0xD8) return "not a JPEG file";
    // Walk the marker segments up to the frame header, which tells the coding process,
    // the size and the number of colour components.
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF) return "truncated JPEG file (no frame header)";
        if (c != 0xFF) return "damaged JPEG file (marker expected)";
        int marker;
        do marker = std::fgetc(in);
        while (marker == 0xFF);
        if (marker == EOF) return "truncated JPEG file";
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return "JPEG file without frame header";
        const int high = std::fgetc(in);
        const int low = std::fgetc(in);
        if (high == EOF || low == EOF) return "truncated JPEG file";
        const long length = (high << 8) | low;
        if (length < 2) return "damaged JPEG file (segment length)";
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                           marker != 0xCC;
        if (!frame) {
            if (std::fseek(in, length - 2, SEEK_CUR) != 0) return "truncated JPEG file";
            continue;
        }
        // Baseline, extended sequential and progressive Huffman coding can be embedded;
        // lossless and arithmetic coding cannot be shown by every reader.
        if (marker > 0xC2) return "unsupported JPEG coding (SOF" + std::to_string(marker - 0xC0) + ")";
        unsigned char header[6];
        if (std::fread(header, 1, sizeof header, in) != sizeof header) return "truncated JPEG file";
        const unsigned precision = header[0];
        const unsigned height = (header[1] << 8) | header[2];
        const unsigned width = (header[3] << 8) | header[4];
        const unsigned components = header[5];
        if (precision != 8) return "unsupported JPEG precision " + std::to_string(precision);
        if (width == 0 || height == 0) return "JPEG file without picture size";
        if (components != 1 && components != 3 && components != 4)
            return "unsupported JPEG with " + std::to_string(components) + " components";
        return {};
    }
}

std::string DecodeRgbPicture(const std::string& path, const std::string& type, RgbPicture& picture) {
    const ImageFormat wanted = type == "gif" ? ImageFormat::Gif : ImageFormat::Tiff;
    std::ifstream file(path, std::ios::binary);
    uint8_t head[16] = {};
    file.read(reinterpret_cast<char*>(head), sizeof head);
    if (DetectImageFormat(std::span<const uint8_t>(head, static_cast<size_t>(file.gcount()))) != wanted)
        return "not a " + std::string(ImageFormatName(wanted)) + " file";

    Bitmap bitmap;
    std::string error;
    DecodeLimits limits;
    limits.maxPixels = kMaxPicturePixels;
    if (!DecodeImageFile(path, bitmap, error, limits)) return error;

    // Transparent pixels become white paper.
    picture.width = static_cast<unsigned>(bitmap.width);
    picture.height = static_cast<unsigned>(bitmap.height);
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    const uint8_t* in = bitmap.rgba.data();
    uint8_t* out = picture.rgb.data();
    for (size_t i = 0, n = static_cast<size_t>(picture.width) * picture.height; i < n; ++i) {
        const unsigned alpha = in[3];
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<uint8_t>((in[c] * alpha + 255u * (255u - alpha) + 127u) / 255u);
        in += 4;
        out += 3;
    }
    return {};
}

}  // namespace tessaro
