/*
 * Cuts pieces out of text by scanning from its front on every call; nothing is kept between calls.
 */
#include "Fields.h"

#include <algorithm>

namespace tessaro {

std::string GetField(std::string_view text, char separator, int n) {
    if (text.empty() || n < 1) return {};
    size_t pos = 0;
    for (int k = 1; k < n; ++k) {
        size_t next = text.find(separator, pos);
        if (next == std::string_view::npos) return {};
        // After a trailing separator pos equals the text's size, which substr still accepts: field
        // 3 of "a^b^" is empty.
        pos = next + 1;
    }
    size_t end = text.find(separator, pos);
    if (end == std::string_view::npos) end = text.size();
    return std::string(text.substr(pos, end - pos));
}

int CountFields(std::string_view text, char separator) {
    return static_cast<int>(std::count(text.begin(), text.end(), separator)) + 1;
}

std::string SubString(std::string_view text, long long start, long long count) {
    const auto length = static_cast<long long>(text.size());
    if (start > length) return {};
    count = std::min(count, length);
    // Raising start leaves count as it is: start -1 with count 2 on "abcd" gives "ab".
    if (start < 1) start = 1;
    if (count < 0) return {};
    // Start 4 in 5 characters leaves 2, so a count of 9 yields 2.
    const long long available = length - (start - 1);
    return std::string(text.substr(static_cast<size_t>(start - 1),
                                   static_cast<size_t>(std::min(count, available))));
}

}  // namespace tessaro
