#pragma once
// Pictures for the PDF document. JPEG files go into the PDF as they are, so only their header
// is read to check that the PDF writer can take them; GIF and TIFF files are decoded into
// 8-bit RGB rows (transparent pixels become white paper) and go in uncompressed by us.

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro {

// Pictures larger than this many pixels are refused rather than decoded: a logo or a
// signature is far smaller, and a damaged header must not make the runner allocate gigabytes.
inline constexpr uint64_t kMaxPicturePixels = 64ull * 1024 * 1024;

struct RgbPicture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, top row first
};

// Each function returns an empty text on success, else why the picture cannot be used.
std::string CheckJpegFile(const std::string& path);
// Decodes a GIF ("gif") or TIFF ("tiff") file with the picture decoder front; a file whose
// content is another format is refused, as the type chosen from the link says what it must be.
std::string DecodeRgbPicture(const std::string& path, const std::string& type, RgbPicture& picture);

}  // namespace tessaro
