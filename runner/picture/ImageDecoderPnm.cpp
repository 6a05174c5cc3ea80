// Binary PGM ("P5") and PPM ("P6"), 8 or 16 bits a sample.

#include "picture/ImageDecoderFormats.h"

namespace tessaro::image_decoding {

// data must hold at least the two signature bytes, as the second is read at once; anything but '6'
// there is taken as grey.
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
        // Loops because a comment may be followed by more white space or another comment. The
        // extra test for a zero byte is needed because strchr also matches the string's
        // terminator.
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
            // Tested after each digit, so value cannot overflow 64 bits however long the number
            // is.
            if (value > UINT32_MAX) return false;
        }
        return true;
    };
    uint64_t width = 0, height = 0, maxValue = 0;
    if (!number(width) || !number(height) || !number(maxValue)) return fail("bad header");
    if (maxValue == 0 || maxValue > 65535) return fail("bad maximum value");
    if (at >= data.size()) return fail("the file ends before the picture does");
    ++at;  // the single white space character after the header
    // CheckSize has set its own error, so fail is not used. It also rules out a zero width before
    // the division below.
    if (!CheckSize(width, height, limits, error)) return false;
    const uint64_t sampleBytes = maxValue > 255 ? 2 : 1;
    const uint64_t channels = colour ? 3 : 1;
    // Dividing avoids an overflowing product. A 3 x 2 PPM with 8-bit samples needs 18 bytes; with
    // 17, 17 / 3 / 3 gives 1 row, fewer than 2.
    if ((data.size() - at) / (sampleBytes * channels) / width < height)
        return fail("the file ends before the picture does");
    if (!sink.begin(width, height, limits, bitmap, error)) return false;
    row.resize(size_t(width) * 4);
    const uint64_t rowBytes = width * sampleBytes * channels;
    for (uint32_t y = 0; y < height; ++y) {
        if (!sink.wants(y)) continue;
        const uint8_t* in = data.data() + at + y * rowBytes;
        // Two-byte samples have the high byte first. Values above the maximum are clamped, so the
        // result stays within 255: with a maximum of 1023, 512 becomes 127.
        auto sample = [&]() {
            uint32_t v = *in++;
            if (sampleBytes == 2) v = (v << 8) | *in++;
            return static_cast<uint8_t>(std::min<uint64_t>(v, maxValue) * 255 / maxValue);
        };
        uint8_t* out = row.data();
        for (uint64_t x = 0; x < width; ++x, out += 4) {
            // Each call moves in forward, so red, green and blue must be read in this order.
            out[0] = sample();
            out[1] = colour ? sample() : out[0];
            out[2] = colour ? sample() : out[0];
            out[3] = kOpaque;
        }
        sink.put(y, row.data());
    }
    return true;
}

}  // namespace tessaro::image_decoding
