#pragma once
// The Image command's helpers shared with the tests.

#include <string>
#include <string_view>

namespace tessaro {

// The image type handed to the PDF writer for a picture link: the first of ".jpg",
// ".jpeg", ".gif" and ".tiff" found anywhere in the lower-case link decides ("jpeg", "jpeg",
// "gif", "tiff"); none of them gives an empty type, and the picture is left out of the PDF.
std::string PdfImageType(std::string_view link);

}  // namespace tessaro
