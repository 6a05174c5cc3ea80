#include "Numbers.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

namespace tessaro {
namespace {

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips leading white space and reads the sign; returns the position of the first digit.
size_t SkipSpaceAndSign(std::string_view text, bool& negative) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

}  // namespace

int AtoI(std::string_view text) {
    bool negative = false;
    size_t i = SkipSpaceAndSign(text, negative);
    long long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double AtoF(std::string_view text) {
    // strtod needs a terminated string; fields are short, so a copy of the longest prefix
    // that can belong to a number is cheap. Letters such as "inf" and "nan" and hex forms
    // are not numbers in a command file: cut them off before strtod sees them.
    bool negative = false;
    size_t i = SkipSpaceAndSign(text, negative);
    size_t end = i;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && IsDigit(text[end])) ++end;
    }
    if (end == i || (end == i + 1 && text[i] == '.')) return 0.0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        size_t e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && IsDigit(text[e])) {
            while (e < text.size() && IsDigit(text[e])) ++e;
            end = e;
        }
    }
    std::string number(text.substr(i, end - i));
    double value = std::strtod(number.c_str(), nullptr);
    return negative ? -value : value;
}

uint32_t ParseCrc32(std::string_view text) {
    bool negative = false;
    size_t i = SkipSpaceAndSign(text, negative);
    uint32_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    return negative ? 0u - value : value;
}

uint8_t ColorComponent(std::string_view text) {
    return static_cast<uint8_t>(static_cast<unsigned>(AtoI(text)) & 0xFFu);
}

}  // namespace tessaro
