// TIFF (libtiff, read from memory through client procedures; messages kept per handle).

#include "picture/ImageDecoderFormats.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include <tiffio.h>

namespace tessaro::image_decoding {
namespace {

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
    if (whence == SEEK_CUR)
        base = reader->position;
    else if (whence == SEEK_END)
        base = reader->data.size();
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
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

}  // namespace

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
    const uint64_t maxSingleAlloc =
        std::clamp<uint64_t>(limits.maxWorkingBytes, 1u << 20, uint64_t(INT64_MAX / 2));
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxSingleAlloc));

    MemoryReader reader{data};
    // "m": no memory mapping (there is no file to map).
    std::unique_ptr<TIFF, TiffDeleter> tiff(
        TIFFClientOpenExt("picture", "rm", &reader, TiffRead, TiffWrite, TiffSeek, TiffClose,
                          TiffSize, TiffMap, TiffUnmap, options.get()));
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
    if (TIFFIsTiled(tiff.get()))
        TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &band);
    const uint32_t maxBand =
        std::max<uint32_t>(1, static_cast<uint32_t>((32u << 20) / (uint64_t(width) * 4)));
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

}  // namespace tessaro::image_decoding
