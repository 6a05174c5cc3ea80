#include "pdf/PdfPictures.h"

#include <gif_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace tessaro {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string TooLarge(uint64_t width, uint64_t height) {
    return "picture of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is too large";
}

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

std::string DecodeGifFile(const std::string& path, RgbPicture& picture) {
    int error = 0;
    GifFileType* raw = DGifOpenFileName(path.c_str(), &error);
    if (!raw) {
        const char* text = GifErrorString(error);
        return text ? text : "not a GIF file";
    }
    auto closer = [](GifFileType* gif) { DGifCloseFile(gif, nullptr); };
    std::unique_ptr<GifFileType, decltype(closer)> gif(raw, closer);
    if (static_cast<uint64_t>(gif->SWidth) * static_cast<uint64_t>(gif->SHeight) > kMaxPicturePixels)
        return TooLarge(gif->SWidth, gif->SHeight);
    // A file that ends early is refused as a whole: a half-read frame holds no picture.
    if (DGifSlurp(gif.get()) != GIF_OK) {
        const char* text = GifErrorString(gif->Error);
        return text ? text : "damaged GIF file";
    }
    if (gif->ImageCount < 1 || !gif->SavedImages[0].RasterBits) return "GIF file without picture";

    // Only the first frame of an animation is placed.
    const SavedImage& frame = gif->SavedImages[0];
    const int width = frame.ImageDesc.Width;
    const int height = frame.ImageDesc.Height;
    if (width <= 0 || height <= 0) return "GIF file without picture size";
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPicturePixels)
        return TooLarge(width, height);
    const ColorMapObject* colors = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (!colors || colors->ColorCount <= 0) return "GIF file without colour table";
    GraphicsControlBlock control{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif.get(), 0, &control);

    picture.width = static_cast<unsigned>(width);
    picture.height = static_cast<unsigned>(height);
    picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    uint8_t* out = picture.rgb.data();
    const GifByteType* in = frame.RasterBits;
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i, out += 3) {
        const int index = in[i];
        if (index == control.TransparentColor) {
            out[0] = out[1] = out[2] = 255;
        } else if (index < colors->ColorCount) {
            out[0] = colors->Colors[index].Red;
            out[1] = colors->Colors[index].Green;
            out[2] = colors->Colors[index].Blue;
        }  // an index past the table stays black
    }
    return {};
}

std::string DecodeTiffFile(const std::string& path, RgbPicture& picture) {
    // libtiff's messages are collected here instead of going to standard error.
    std::string message;
    auto collect = [](TIFF*, void* user, const char* module, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        auto* out = static_cast<std::string*>(user);
        if (out->empty()) *out = (module && *module ? std::string(module) + ": " : std::string()) + text;
        return 1;
    };
    auto ignore = [](TIFF*, void*, const char*, const char*, va_list) { return 1; };
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options) return "out of memory";
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collect, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore, nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpenExt(path.c_str(), "r", options.get()),
                                               TIFFClose);
    if (!tiff) return message.empty() ? "not a TIFF file" : message;

    uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0) return "TIFF file without picture size";
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > kMaxPicturePixels) return TooLarge(width, height);

    std::vector<uint32_t> raster(pixels);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
        return message.empty() ? "damaged TIFF file" : message;

    picture.width = width;
    picture.height = height;
    picture.rgb.resize(pixels * 3);
    uint8_t* out = picture.rgb.data();
    for (const uint32_t pixel : raster) {
        const unsigned alpha = TIFFGetA(pixel);
        // The raster holds colours premultiplied by alpha: adding the uncovered part of
        // white puts transparent parts on the paper, as the printer shows them.
        *out++ = static_cast<uint8_t>(std::min(255u, TIFFGetR(pixel) + (255u - alpha)));
        *out++ = static_cast<uint8_t>(std::min(255u, TIFFGetG(pixel) + (255u - alpha)));
        *out++ = static_cast<uint8_t>(std::min(255u, TIFFGetB(pixel) + (255u - alpha)));
    }
    return {};
}

}  // namespace tessaro
