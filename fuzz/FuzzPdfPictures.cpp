// Pictures in PDF files: the picture file as the PDF document reads it (ReadPictureFile), the
// JPEG header check, the GIF and TIFF decoding into RGB rows, and libharu taking the JPEG as
// it is or the decoded rows, placed on a page of a real document that is then written. The
// first byte chooses the type the link named (jpeg, gif, tiff, or one the writer refuses)
// and the scale; the rest is the picture file.
//
// Whatever the file holds, the reader gives back its bytes, an RGB picture fits the sides
// the PDF pictures are reduced to, and a failure is an error with a reason, never a throw
// that is not the document's own error.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "Log.h"
#include "pdf/HaruPdfDocument.h"
#include "pdf/PdfPictures.h"

namespace {

constexpr std::array<const char*, 4> kTypes{"jpeg", "gif", "tiff", "png"};
// Large pictures are placed but the document is dropped rather than written: compressing
// tens of megabytes of rows teaches nothing the small ones do not, and costs seconds.
constexpr float kMaxSavedPixels = 1'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessaro;
    if (size < 1) return 0;
    const std::string type = kTypes[data[0] % kTypes.size()];
    const float scale = 0.05f + static_cast<float>(data[0] >> 2) / 16.0f;
    const std::span<const uint8_t> picture(data + 1, size - 1);
    const std::string folder = fuzz::ScratchFolder();
    const std::string path = fuzz::InputAsFile(picture.data(), picture.size(), "picture");

    const Result<std::vector<uint8_t>> read = ReadPictureFile(path);
    if (!read || !std::equal(read->begin(), read->end(), picture.begin(), picture.end()))
        std::abort();
    if (ReadPictureFile(folder)) std::abort();

    if (type == "jpeg") {
        const Result<void> usable = CheckJpegData(picture);
        if (!usable && usable.error().message.empty()) std::abort();
    } else if (type != "png") {
        const Result<RgbPicture> rgb = DecodeRgbPicture(picture, type);
        if (rgb) {
            if (rgb->width == 0 || rgb->height == 0 || rgb->width > kMaxPdfPictureSide ||
                rgb->height > kMaxPdfPictureSide ||
                rgb->rgb.size() != size_t{rgb->width} * rgb->height * 3)
                std::abort();
        } else if (rgb.error().message.empty()) {
            std::abort();
        }
    }

    std::ostringstream out, err;
    Log log(out, err);
    const std::unique_ptr<PdfDocument> pdf = NewHaruPdfDocument(log);
    if (!pdf->openFile(folder, "pictures.pdf")) std::abort();
    try {
        pdf->beginPage(612, 792);
        pdf->setParameter("imagewarning", "true");
        bool large = false;
        // The second time the same bytes come from the document's own store.
        for (int round = 0; round < 2; ++round) {
            const int image = pdf->openImageFile(type, path);
            if (image < 0) break;
            const float width = pdf->getValue("imagewidth", static_cast<float>(image));
            const float height = pdf->getValue("imageheight", static_cast<float>(image));
            if (width <= 0 || height <= 0) std::abort();
            large = large || width * height > kMaxSavedPixels;
            pdf->placeImage(image, 36, 36, scale);
            pdf->closeImage(image);
        }
        pdf->endPage();
        if (large)
            pdf->abandon();
        else
            pdf->close();
    } catch (const PdfError&) {
        // The document is damaged: it is dropped, as the run drops it.
        pdf->abandon();
    }
    ::unlink((folder + "/pictures.pdf").c_str());
    return 0;
}
