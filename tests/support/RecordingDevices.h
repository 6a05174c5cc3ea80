#pragma once
// Recording doubles of the printer device and the PDF document: every call is kept as one
// line of text such as "textOut 600 560 abc" or "rect 72 684 144 36", so a test compares
// exact device units and points with the numbers it expects.

#include <memory>
#include <string>
#include <vector>

#include "pdf/PdfDocument.h"
#include "render/PrinterDevice.h"

namespace tessaro::testing {

// Numbers in recorded lines use the stream's default format (six significant digits).
std::string Num(double value);

struct PrinterRecord {
    std::vector<std::string> calls;
    std::vector<PrintJobRequest> jobs;  // one per opened document
    int devicesAlive = 0;
};

class RecordingPrinter : public PrinterDevice {
public:
    RecordingPrinter(std::shared_ptr<PrinterRecord> record, int dpiX, int dpiY);
    ~RecordingPrinter() override;

    int dpiX() const override { return dpiX_; }
    int dpiY() const override { return dpiY_; }
    void startPage() override;
    void endPage() override;
    int endDoc() override;
    void selectFont(const FontSpec& font) override;
    int fontHeight() const override { return fontHeight_; }
    void setTextColor(Rgb color) override;
    void selectBrush(Rgb color) override;
    int penWidth() const override { return 0; }
    void textOut(int x, int y, std::string_view text) override;
    void fillRect(int left, int top, int right, int bottom, Rgb brush) override;
    void drawLine(int x1, int y1, int x2, int y2, int width, Rgb color) override;
    void roundRect(int left, int top, int right, int bottom, int ew, int eh, Rgb brush) override;
    void stretchBitmap(int x, int y, int width, int height, const Bitmap& bitmap) override;

    // The default font of a fresh device context: its description's height.
    static constexpr int kDefaultFontHeight = 16;

private:
    void add(std::string call);
    std::shared_ptr<PrinterRecord> record_;
    int dpiX_;
    int dpiY_;
    int fontHeight_ = kDefaultFontHeight;
    int pagesEnded_ = 0;
};

// A printer factory that hands out RecordingPrinters writing into one record.
PrinterFactory RecordingPrinterFactory(std::shared_ptr<PrinterRecord> record, int dpiX = 600,
                                       int dpiY = 600);

struct PdfRecord {
    std::vector<std::string> calls;
};

class RecordingPdf : public PdfDocument {
public:
    explicit RecordingPdf(std::shared_ptr<PdfRecord> record) : record_(std::move(record)) {}

    bool openFile(const std::string& folder, const std::string& name) override;
    bool close() override;
    void abandon() override;
    void beginPage(float width, float height) override;
    void endPage() override;
    int findFont(const std::string& name, const std::string& encoding, int embed) override;
    void setFont(int font, float size) override;
    void setColor(const std::string& type, const std::string& space, float c1, float c2, float c3,
                  float c4) override;
    void setTextPos(float x, float y) override;
    void show(std::string_view text) override;
    void rotate(float degrees) override;
    void setLineWidth(float width) override;
    void moveTo(float x, float y) override;
    void lineTo(float x, float y) override;
    void curveTo(float x1, float y1, float x2, float y2, float x3, float y3) override;
    void rect(float x, float y, float width, float height) override;
    void closePath() override;
    void stroke() override;
    void fill() override;
    void setParameter(const std::string& key, const std::string& value) override;
    int openImageFile(const std::string& type, const std::string& path) override;
    float getValue(const std::string& key, float modifier) override;
    void placeImage(int image, float x, float y, float scale) override;
    void closeImage(int image) override;

    // What getValue reports for the next opened image.
    float imageWidth = 300;
    float imageHeight = 300;

private:
    void add(std::string call) { record_->calls.push_back(std::move(call)); }
    std::shared_ptr<PdfRecord> record_;
    std::vector<std::string> fonts_;
};

}  // namespace tessaro::testing
