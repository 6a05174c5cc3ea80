#pragma once
// Field helpers shared by every command handler. Fields are counted from 1 and separated by
// a single character; missing and empty fields read as empty text. Lines keep their 8-bit
// bytes unchanged.

#include <string>
#include <string_view>

namespace tessaro {

// Field n (1-based) of text split at separator; empty when text is empty, n < 1, the text
// has fewer than n fields, or the field itself is empty.
std::string GetField(std::string_view text, char separator, int n);

// Number of separators in text plus 1 (1 for an empty text).
int CountFields(std::string_view text, char separator);

// The part of text that begins at the 1-based position start and is at most count
// characters long, clamped to the text.
std::string SubString(std::string_view text, long long start, long long count);

}  // namespace tessaro
