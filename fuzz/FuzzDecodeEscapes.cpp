// DecodeEscapes over any text: must not read or write outside it, and never lengthens it.
#include <cstdlib>
#include <string_view>

#include "files/Hl7File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = tessaro::DecodeEscapes(text);
    if (decoded.size() > text.size()) std::abort();
    return 0;
}
