/*
 * Maps each input byte to one code point and writes that as one to three UTF-8 bytes; no input is
 * refused, and zero bytes pass through.
 */
#include "render/FontEncoding.h"

#include <cstdint>

namespace tessaro {
namespace {

// Code points of the bytes 0x80 to 0x9F; the rest of the code page equals Latin-1.
constexpr char16_t kHighControlRange[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Three bytes suffice because the codes come from single bytes or a 16-bit table. 0x20AC takes the
// last branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        // Where char is signed, 0xE9 would otherwise widen to a negative value and miss both the
        // table range and its Latin-1 code.
        auto byte = static_cast<uint8_t>(c);
        char32_t code = byte;
        if (byte >= 0x80 && byte <= 0x9F) code = kHighControlRange[byte - 0x80];
        AppendUtf8(out, code);
    }
    return out;
}

}  // namespace tessaro
