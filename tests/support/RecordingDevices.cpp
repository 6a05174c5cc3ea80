/*
 * Turns calls on the printer and PDF interfaces into lines of text in a shared record, without
 * drawing anything. The factory logs the print request and then hands out a device on the same
 * record, so the opening line, the device's calls and its closing "deleteDC" stand in call order
 * in one list. Because the record is held by shared pointer, a test that keeps its own pointer can
 * read it after the device is gone. Both doubles also keep a little state that shapes later
 * answers or lines: font height, ended pages and PDF font names.
 */
#include "RecordingDevices.h"

#include <sstream>

namespace tessaro::testing {

// Integers pass through here as doubles too, so large ones lose digits: 600 stays "600", but
// 1234567 becomes "1.23457e+06".
std::string Num(double value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

namespace {
std::string Color(Rgb c) { return Num(c.red) + "," + Num(c.green) + "," + Num(c.blue); }
}  // namespace

RecordingPrinter::RecordingPrinter(std::shared_ptr<PrinterRecord> record, int dpiX, int dpiY)
    : record_(std::move(record)), dpiX_(dpiX), dpiY_(dpiY) {
    ++record_->devicesAlive;
}

RecordingPrinter::~RecordingPrinter() {
    --record_->devicesAlive;
    // The position of this line in the list shows when the owner let go of the device, relative to
    // the other calls.
    add("deleteDC");
}

void RecordingPrinter::add(std::string call) { record_->calls.push_back(std::move(call)); }
void RecordingPrinter::startPage() { add("startPage"); }
void RecordingPrinter::endPage() {
    add("endPage");
    ++pagesEnded_;
}
// Returns the count raised by endPage, so a page started but not ended is left out: two startPage
// calls and one endPage give 1.
int RecordingPrinter::endDoc() {
    add("endDoc");
    return pagesEnded_;
}

void RecordingPrinter::selectFont(const FontSpec& font) {
    // Kept unchanged, sign included, for fontHeight(), which answers 16 until the first font is
    // selected.
    fontHeight_ = font.height;
    add("font " + font.face + " " + Num(font.height) + " " + Num(font.escapement) + " " +
        Num(font.weight));
}

void RecordingPrinter::setTextColor(Rgb color) { add("textColor " + Color(color)); }
void RecordingPrinter::selectBrush(Rgb color) { add("brush " + Color(color)); }

void RecordingPrinter::textOut(int x, int y, std::string_view text) {
    add("textOut " + Num(x) + " " + Num(y) + " " + std::string(text));
}

void RecordingPrinter::fillRect(int left, int top, int right, int bottom, Rgb brush) {
    add("fillRect " + Num(left) + " " + Num(top) + " " + Num(right) + " " + Num(bottom) + " " +
        Color(brush));
}

void RecordingPrinter::drawLine(int x1, int y1, int x2, int y2, int width, Rgb color) {
    add("line " + Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2) + " " + Num(width) + " " +
        Color(color));
}

void RecordingPrinter::roundRect(int left, int top, int right, int bottom, int ew, int eh,
                                 Rgb brush) {
    add("roundRect " + Num(left) + " " + Num(top) + " " + Num(right) + " " + Num(bottom) + " " +
        Num(ew) + " " + Num(eh) + " " + Color(brush));
}

// Only the bitmap's size is recorded, not its pixels: 100 by 50 stretched to 600 by 300 at the
// origin gives "stretch 0 0 600 300 100x50".
void RecordingPrinter::stretchBitmap(int x, int y, int width, int height, const Bitmap& bitmap) {
    add("stretch " + Num(x) + " " + Num(y) + " " + Num(width) + " " + Num(height) + " " +
        Num(bitmap.width) + "x" + Num(bitmap.height));
}

PrinterFactory RecordingPrinterFactory(std::shared_ptr<PrinterRecord> record, int dpiX, int dpiY) {
    // The lambda holds its own share of the record, so the factory stays usable after the caller
    // drops its pointer.
    return [record, dpiX, dpiY](const PrintJobRequest& request,
                                Log&) -> Result<std::unique_ptr<PrinterDevice>> {
        record->jobs.push_back(request);
        record->calls.push_back("openPrinter " + request.printerName + " " + request.outputFile +
                                " copies=" + Num(request.copies));
        std::unique_ptr<PrinterDevice> device =
            std::make_unique<RecordingPrinter>(record, dpiX, dpiY);
        return device;
    };
}

bool RecordingPdf::openFile(const std::string& folder, const std::string& name) {
    add("open " + folder + "/" + name);
    return true;
}
bool RecordingPdf::close() {
    add("close");
    return true;
}
void RecordingPdf::abandon() { add("abandon"); }
void RecordingPdf::beginPage(float width, float height) {
    add("beginPage " + Num(width) + " " + Num(height));
}
void RecordingPdf::endPage() { add("endPage"); }
// Each call appends the name and returns its index, starting at 0; asking for the same font twice
// gives two handles.
int RecordingPdf::findFont(const std::string& name, const std::string& encoding, int embed) {
    add("findFont " + name + " " + encoding + " " + Num(embed));
    fonts_.push_back(name);
    return static_cast<int>(fonts_.size()) - 1;
}
void RecordingPdf::setFont(int font, float size) {
    // After a single findFont for "Helvetica", handle 0 at size 12 records "setFont Helvetica 12";
    // handles 1 and -1 record "setFont ? 12" instead of reading outside the list.
    const std::string name =
        font >= 0 && font < static_cast<int>(fonts_.size()) ? fonts_[font] : "?";
    add("setFont " + name + " " + Num(size));
}
void RecordingPdf::setColor(const std::string& type, const std::string& space, float c1, float c2,
                            float c3, float c4) {
    add("setColor " + type + " " + space + " " + Num(c1) + " " + Num(c2) + " " + Num(c3) + " " +
        Num(c4));
}
void RecordingPdf::setTextPos(float x, float y) { add("textPos " + Num(x) + " " + Num(y)); }
void RecordingPdf::show(std::string_view text) { add("show " + std::string(text)); }
void RecordingPdf::rotate(float degrees) { add("rotate " + Num(degrees)); }
void RecordingPdf::setLineWidth(float width) { add("lineWidth " + Num(width)); }
void RecordingPdf::moveTo(float x, float y) { add("moveTo " + Num(x) + " " + Num(y)); }
void RecordingPdf::lineTo(float x, float y) { add("lineTo " + Num(x) + " " + Num(y)); }
void RecordingPdf::curveTo(float x1, float y1, float x2, float y2, float x3, float y3) {
    add("curveTo " + Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2) + " " + Num(x3) + " " +
        Num(y3));
}
void RecordingPdf::rect(float x, float y, float width, float height) {
    add("rect " + Num(x) + " " + Num(y) + " " + Num(width) + " " + Num(height));
}
void RecordingPdf::closePath() { add("closePath"); }
void RecordingPdf::stroke() { add("stroke"); }
void RecordingPdf::fill() { add("fill"); }
void RecordingPdf::setParameter(const std::string& key, const std::string& value) {
    add("setParameter " + key + " " + value);
}
int RecordingPdf::openImageFile(const std::string& type, const std::string& path) {
    add("openImage " + type + " " + path);
    // Every image gets handle 1, so later placeImage and closeImage lines do not tell two images
    // apart.
    return 1;
}
float RecordingPdf::getValue(const std::string& key, float modifier) {
    add("getValue " + key + " " + Num(modifier));
    // Any key other than "imagewidth" is answered with the height; modifier is only recorded.
    return key == "imagewidth" ? imageWidth : imageHeight;
}
void RecordingPdf::placeImage(int image, float x, float y, float scale) {
    add("placeImage " + Num(image) + " " + Num(x) + " " + Num(y) + " " + Num(scale));
}
void RecordingPdf::closeImage(int image) { add("closeImage " + Num(image)); }

}  // namespace tessaro::testing
