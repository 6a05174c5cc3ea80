#pragma once
// The decoder's product, which the printer devices draw and the PDF writer's pictures read.

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro {

// A decoded picture: width x height pixels, 4 bytes each (red, green, blue, alpha), rows
// from the top.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    // A name for these pixels given by whoever made them, the same name always for the same
    // pixels; empty when there is none (a device then names them by a hash of the pixels).
    std::string id;
};

}  // namespace tessaro
