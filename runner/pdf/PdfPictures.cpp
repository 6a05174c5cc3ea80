#include "pdf/PdfPictures.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "system/Files.h"
#include "render/ImageDecoder.h"

namespace tessaro {

std::string ReadPictureFile(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) return "cannot read the file";
    if (!S_ISREG(info.st_mode)) return "not a file";
    if (static_cast<uint64_t>(info.st_size) > kMaxPictureFileBytes) return "the picture file is too large";
    try {
        bytes.resize(static_cast<size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        return "not enough memory for the picture";
    }
    size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<size_t>(got);
    }
    if (total != bytes.size()) {
        bytes.clear();
        return "cannot read the file";
    }
    return {};
}

std::string CheckJpegData(std::span<const uint8_t> data) {
    size_t at = 0;
    auto next = [&]() -> int { return at < data.size() ? data[at++] : EOF; };
    if (next() != 0xFF || next() != 0xD8) return "not a JPEG file";
    // Walk the marker segments up to the frame header, which tells the coding process,
    // the size and the number of colour components.
    for (;;) {
        int c = next();
        if (c == EOF) return "truncated JPEG file (no frame header)";
        if (c != 0xFF) return "damaged JPEG file (marker expected)";
        int marker;
        do marker = next();
        while (marker == 0xFF);
        if (marker == EOF) return "truncated JPEG file";
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return "JPEG file without frame header";
        const int high = next();
        const int low = next();
        if (high == EOF || low == EOF) return "truncated JPEG file";
        const size_t length = static_cast<size_t>((high << 8) | low);
        if (length < 2) return "damaged JPEG file (segment length)";
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                           marker != 0xCC;
        if (!frame) {
            if (length - 2 > data.size() - at) return "truncated JPEG file";
            at += length - 2;
            continue;
        }
        // Baseline, extended sequential and progressive Huffman coding can be embedded;
        // lossless and arithmetic coding cannot be shown by every reader.
        if (marker > 0xC2) return "unsupported JPEG coding (SOF" + std::to_string(marker - 0xC0) + ")";
        if (data.size() - at < 6) return "truncated JPEG file";
        const uint8_t* header = data.data() + at;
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

std::string DecodeRgbPicture(std::span<const uint8_t> data, const std::string& type, RgbPicture& picture) {
    const ImageFormat wanted = type == "gif" ? ImageFormat::Gif : ImageFormat::Tiff;
    if (DetectImageFormat(data.first(std::min<size_t>(data.size(), 16))) != wanted)
        return "not a " + std::string(ImageFormatName(wanted)) + " file";

    Bitmap bitmap;
    std::string error;
    DecodeLimits limits;
    limits.maxPixels = kMaxPicturePixels;
    limits.fitWidth = kMaxPdfPictureSide;
    limits.fitHeight = kMaxPdfPictureSide;
    limits.keepAspect = true;
    if (!DecodeImage(data, bitmap, error, limits)) return error;

    // Transparent pixels become white paper; the RGBA copy is written over in place and
    // then cut to its RGB length, so the picture is held once.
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
    return {};
}

std::string PictureKey(const std::string& type, std::span<const uint8_t> data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string key = type + ":";
    static const char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        key += kHex[digest[i] >> 4];
        key += kHex[digest[i] & 15];
    }
    return key;
}

}  // namespace tessaro
