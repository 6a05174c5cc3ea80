#pragma once
// Pictures for the PDF document. JPEG files go into the PDF as they are, so only their header
// is read (by libjpeg's header reader) to check that the PDF writer can take them; GIF and
// TIFF files are decoded into 8-bit RGB rows (transparent pixels become white paper) and go
// in uncompressed by us.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "system/Result.h"

namespace tessaro {

// Pictures whose file declares more pixels than this are refused rather than decoded: a logo
// or a signature is far smaller, and a damaged header must not make the runner work for long.
inline constexpr uint64_t kMaxPicturePixels = 64ull * 1024 * 1024;
// A decoded picture is reduced to at most this many pixels a side, keeping its proportions:
// 11 inches at 300 dpi, enough for any box on the page.
inline constexpr uint32_t kMaxPdfPictureSide = 3300;
// Largest picture file taken into a PDF document.
inline constexpr uint64_t kMaxPictureFileBytes = 64ull * 1024 * 1024;

struct RgbPicture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, top row first
};

// Reads a picture file whole (it is at most kMaxPictureFileBytes).
Result<std::vector<uint8_t>> ReadPictureFile(const std::string& path);
// Asks libjpeg's header reader whether the PDF writer can take the JPEG file as it is.
Result<void> CheckJpegData(std::span<const uint8_t> data);
// Decodes a GIF ("gif") or TIFF ("tiff") picture with the picture decoder front; a file whose
// content is another format is refused, as the type chosen from the link says what it must be.
Result<RgbPicture> DecodeRgbPicture(std::span<const uint8_t> data, const std::string& type);

// A name for the picture's content (the type and a SHA-256 of the bytes): the same bytes
// drawn again in one document reuse the stored picture.
std::string PictureKey(const std::string& type, std::span<const uint8_t> data);

}  // namespace tessaro
