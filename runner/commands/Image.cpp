// The Image command: the picture is downloaded into a temporary file in the spool folder,
// stretched into its box on the printer page and placed, scaled to fit without distortion,
// on the PDF page. A picture that cannot be decoded or opened is left out on that device
// with a log line; the temporary file is removed however the command ends.

#include "commands/Image.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <utility>

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "fields/Numbers.h"
#include "files/BinaryDownload.h"
#include "pdf/PdfDocument.h"
#include "system/Files.h"
#include "picture/ImageDecoder.h"
#include "render/PictureCache.h"
#include "render/PrinterDevice.h"

namespace tessaro {

std::string PdfImageType(std::string_view link) {
    std::string lower(link);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTypes{
        {{".jpg", "jpeg"}, {".jpeg", "jpeg"}, {".gif", "gif"}, {".tiff", "tiff"}}};
    for (const auto& [text, type] : kTypes)
        if (lower.find(text) != std::string::npos) return std::string(type);
    return {};
}

namespace {

// Owns the downloaded picture's temporary file: removes it when the command ends, also
// when a device throws.
class TemporaryPicture {
public:
    TemporaryPicture(std::string path, Log& log) : path_(std::move(path)), log_(log) {}
    ~TemporaryPicture() {
        try {
            remove();
        } catch (...) {
            // Logging failed (out of memory); the file is gone or stays, nothing more to do.
        }
    }
    TemporaryPicture(const TemporaryPicture&) = delete;
    TemporaryPicture& operator=(const TemporaryPicture&) = delete;

    const std::string& path() const { return path_; }

    void remove() {
        if (removed_) return;
        removed_ = true;
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
            log_.line("Unable to delete temporary file " + path_ + " : " + std::strerror(errno));
    }

private:
    std::string path_;
    Log& log_;
    bool removed_ = false;
};

// The printer gets at most this many pixels for a picture (a Letter page at about 330 dpi),
// and no side longer than cairo takes.
constexpr uint64_t kMaxPrinterBitmapPixels = 8ull * 1024 * 1024;
constexpr int kMaxPrinterBitmapSide = 32767;

struct ImageBox {
    double x, y, width, height;  // inches
};

// Draws the picture, or says why it was left out.
Result<void> DrawImageOnPrinter(Log& log, PrinterSession& printer, const ImageBox& box,
                                const std::string& file) {
    // Pictures get no printer offset.
    const float xd = ToDevice(box.x, printer.dpiX());
    const float yd = ToDevice(box.y, printer.dpiY());
    const float wd = ToDevice(box.width, printer.dpiX());
    const float hd = ToDevice(box.height, printer.dpiY());

    // The picture is decoded at most at the box's size on the device: the printer would only
    // throw the rest away, and a huge picture must not cost gigabytes.
    DecodeLimits limits;
    limits.fitWidth =
        static_cast<uint32_t>(std::clamp(std::abs(TruncateToInt(wd)), 1, kMaxPrinterBitmapSide));
    limits.fitHeight =
        static_cast<uint32_t>(std::clamp(std::abs(TruncateToInt(hd)), 1, kMaxPrinterBitmapSide));
    limits.maxBitmapPixels = kMaxPrinterBitmapPixels;
    // The same picture in the same box (a logo on every page) is decoded once in a run.
    Result<std::vector<uint8_t>> bytes = ReadImageFile(file, limits.maxFileBytes);
    const Result<std::shared_ptr<const Bitmap>> bitmap =
        bytes ? printer.pictures().decode(std::move(*bytes), limits)
              : Result<std::shared_ptr<const Bitmap>>(bytes.error());
    if (!bitmap) {
        log.line("Unable to decode image: " + bitmap.error().message +
                 " - image left out on the printer...");
        return bitmap.error();
    }
    // The whole picture fills the box; its aspect ratio is not kept.
    printer.device()->stretchBitmap(TruncateToInt(xd), TruncateToInt(yd), TruncateToInt(wd),
                                    TruncateToInt(hd), **bitmap);
    return Ok();
}

// Places the picture, or says why it was left out.
Result<void> DrawImageOnPdf(Log& log, PdfDocument& pdf, const ImageBox& box,
                            const std::string& link, const std::string& file) {
    const float xp = ToPoints(box.x);
    const float yp = ToPoints(box.y);
    const float wp = ToPoints(box.width);
    const float hp = ToPoints(box.height);

    const std::string type = PdfImageType(link);
    log.debug("imageType = " + type);
    // Set also when there is no type: a picture the writer cannot open is then reported.
    pdf.setParameter("imagewarning", "true");
    if (type.empty()) return Error{"no picture type the PDF file can hold"};

    const int image = pdf.openImageFile(type, file);
    log.debug("imageHandle = " + std::to_string(image));
    if (image < 0) {
        // Asking the writer about a handle it refused would be a fatal error.
        log.line("Unable to open image as " + type + " - image left out of the PDF file...");
        return Error{"cannot be opened as " + type};
    }
    const int iw = TruncateToInt(pdf.getValue("imagewidth", static_cast<float>(image)));
    const int ih = TruncateToInt(pdf.getValue("imageheight", static_cast<float>(image)));
    if (iw <= 0 || ih <= 0) {
        log.line("Image has no size - image left out of the PDF file...");
        pdf.closeImage(image);
        return Error{"no size"};
    }
    // Fits the box without distortion: the lower left corners meet, and the picture fills
    // the box in one direction.
    const float scale = std::min(wp / static_cast<float>(iw), hp / static_cast<float>(ih));
    pdf.placeImage(image, xp, PdfBottom(yp, hp), scale);
    pdf.closeImage(image);
    return Ok();
}

}  // namespace

void ReportContext::DrawImage(std::string_view line) {
    log.debug("Beginning DrawImage function...");
    const std::string link = GetField(line, '^', 2);
    log.debug("Link = " + log.maskedUrl(link));

    Result<UniqueFile> created = CreateUniqueFile(options.spoolFileDirectory, "HEM");
    if (!created) {
        log.line(
            "Unable to create a temporary file for the image in " +
            (options.spoolFileDirectory.empty() ? std::string(".") : options.spoolFileDirectory) +
            " - image skipped...");
        log.debug("Finished DrawImage function...");
        return;
    }
    TemporaryPicture picture(created->name, log);
    log.debug("localFile = " + picture.path());

    // The picture goes straight into the temporary file made for it above, through the
    // descriptor it was made with (no second file, no rename), and is deleted right after
    // drawing: it is not synced to disk.
    const Result<uint64_t> fetched =
        devices.fetchPicture ? devices.fetchPicture(link, picture.path(), log)
                             : DownloadIntoOwnFile(link, std::move(created->fd), picture.path(),
                                                   log, devices.pause, downloadTimeouts());
    // What the journal records: the bytes that arrived, none when nothing usable did.
    const uint64_t count = fetched ? *fetched : 0;
    log.debug("Downloaded byteCount = " + std::to_string(count));

    const ImageBox box{AtoF(GetField(line, '^', 3)), AtoF(GetField(line, '^', 4)),
                       AtoF(GetField(line, '^', 5)), AtoF(GetField(line, '^', 6))};
    // What the journal records comes from the drawing itself: the picture is not decoded again.
    std::string refused;
    bool drawn = false;
    if (printer_.device()) {
        const Result<void> printed = DrawImageOnPrinter(log, printer_, box, picture.path());
        drawn = printed.ok();
        if (!printed) refused = printed.error().message;
    }
    if (pdf_.open()) {
        const Result<void> placed = DrawImageOnPdf(log, pdf_.writer(), box, link, picture.path());
        if (placed)
            drawn = true;
        else if (refused.empty())
            refused = placed.error().message;
    }
    if (count > 0 && !drawn && refused.empty()) {
        // No page was open to draw on: the picture is only checked, decoded into a bitmap
        // of a few pixels so that the check costs no memory.
        DecodeLimits check;
        check.fitWidth = check.fitHeight = 16;
        if (const Result<Bitmap> bitmap = DecodeImageFile(picture.path(), check); !bitmap)
            refused = bitmap.error().message;
    }
    const std::string outcome = count == 0         ? "not downloaded"
                                : !refused.empty() ? "refused: " + refused
                                                   : "decoded";
    journal->PictureFetched(link, count, outcome);
    picture.remove();
    log.debug("Finished DrawImage function...");
}

}  // namespace tessaro
