// Windows bitmap: uncompressed, 1, 4, 8, 16 (5-5-5), 24 or 32 bits a pixel.

#include "Geometry.h"
#include "picture/ImageDecoderFormats.h"

namespace tessaro::image_decoding {
namespace {

// Put together byte by byte, so the field may lie at any address and the host's byte order does
// not matter.
uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

// Every size and offset from the header is checked against the data before the first row is read,
// so the row loop can index without checks of its own. Rows go to the sink from the top, whichever
// way the file stores them.
bool DecodeBmp(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& rowBuffer) {
    auto fail = [&](const char* why) {
        bitmap = Bitmap{};
        error = std::string("damaged BMP picture: ") + why;
        return false;
    };
    // 14 bytes of file header and the 12 of the smallest picture header, enough for every read up
    // to the choice of header kind.
    if (data.size() < 26) return fail("the file ends in its header");
    const uint64_t pixelOffset = Le32(&data[10]);
    const uint32_t headerSize = Le32(&data[14]);
    // Added in 64 bits: a header size of 0xFFFFFFFF would wrap to 13 in 32 bits and pass.
    if (headerSize < 12 || 14 + uint64_t(headerSize) > data.size())
        return fail("the file ends in its header");
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0, paletteUsed = 0, paletteEntryBytes = 4;
    const uint8_t* h = &data[14];
    // This short header has unsigned 16-bit sides, so its rows are always bottom-up, and palette
    // entries without a filler byte.
    if (headerSize == 12) {
        width = Le16(h + 4);
        height = Le16(h + 6);
        bits = Le16(h + 10);
        paletteEntryBytes = 3;
    } else {
        if (headerSize < 40) return fail("unknown header");
        // The casts bring back the sign; held in 64 bits, even the lowest 32-bit height can be
        // negated below.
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
        // A count of 0 or one too large for the depth means the full palette: at 4 bits, both 0
        // and 300 give 16 entries. The loop also stops where the data ends, so the palette may
        // come out shorter.
        const uint32_t entries =
            paletteUsed == 0 || paletteUsed > (1u << bits) ? (1u << bits) : paletteUsed;
        const uint64_t start = 14 + uint64_t(headerSize);
        for (uint32_t i = 0;
             i < entries && start + (i + 1) * uint64_t(paletteEntryBytes) <= data.size(); ++i) {
            const uint8_t* e = &data[start + i * paletteEntryBytes];
            palette.push_back(Rgb{e[2], e[1], e[0]});
        }
    }
    if (!CheckSize(uint64_t(width), uint64_t(height), limits, error)) return false;
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, 16 bytes.
    const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
    // The offset is compared first, so the subtraction cannot wrap below zero.
    if (pixelOffset > data.size() || stride * uint64_t(height) > data.size() - pixelOffset)
        return fail("the file ends before the picture does");
    if (!sink.begin(uint64_t(width), uint64_t(height), limits, bitmap, error)) return false;
    rowBuffer.assign(size_t(width) * 4, 0);

    for (int64_t row = 0; row < height; ++row) {
        if (!sink.wants(static_cast<uint32_t>(row))) continue;
        // In a bottom-up file of 3 rows, row 0 of the picture is stored row 2.
        const uint8_t* in =
            &data[pixelOffset + stride * uint64_t(topDown ? row : height - 1 - row)];
        uint8_t* out = rowBuffer.data();
        for (int64_t x = 0; x < width; ++x, out += 4) {
            out[3] = kOpaque;
            if (bits <= 8) {
                const uint64_t bit = uint64_t(x) * bits;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 starts at bit 12,
                // so byte 1 is shifted by 8 - 4 - 4 = 0 and masked with 15.
                const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // An index past a short palette is drawn black instead of reading beyond it.
                const Rgb colour = index < palette.size() ? palette[index] : Rgb{0, 0, 0};
                out[0] = colour.red;
                out[1] = colour.green;
                out[2] = colour.blue;
            } else if (bits == 16) {
                const uint32_t v = Le16(in + x * 2);
                // Stretches 5 bits to the full range: 31 becomes 255 and 16 becomes 131.
                out[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
                out[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
                out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
            } else {
                // Steps 3 or 4 bytes a pixel; the fourth byte of a 32-bit pixel is not used as
                // alpha.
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

}  // namespace tessaro::image_decoding
