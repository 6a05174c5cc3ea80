#pragma once
// The printer as the drawing commands see it: a device in device units at the printer's
// resolution, with the operations and meanings of a Windows printer device context.
// - (0, 0) is the top left corner of the printable page; x grows right, y grows down.
// - textOut's (x, y) is the top left corner of the text cell; a positive font height is
//   the height of the character cell; escapement is in tenths of a degree,
//   counterclockwise; text is drawn with a transparent background.
// - fillRect fills left..right-1 by top..bottom-1 (without its right column and bottom
//   row); a rectangle given with its top below its bottom fills the same band.
// - drawLine draws from the start point up to, not including, the end point; a pen width
//   of 0 or 1 draws one device unit wide.
// - roundRect draws the outline with the current pen (one unit, black) and fills the
//   inside with the given brush; each corner is an ellipse of the given width and height.
// - stretchBitmap stretches the whole bitmap into the destination box.
// One device is one print document: it is created by the printer factory (openPrinter),
// pages are started and ended on it, endDoc finishes the job, and destroying it without
// endDoc abandons the document (nothing is printed and no output file is left).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Geometry.h"
#include "picture/Bitmap.h"
#include "system/Result.h"

namespace tessaro {

class Log;
class DeliveryRecorder;

struct FontSpec {
    int height = 0;      // positive: cell height in device units
    int escapement = 0;  // tenths of a degree, counterclockwise
    int weight = 400;    // 400 normal, 700 bold
    std::string face;    // face name as the command gave it, e.g. "Courier New"
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

class PrinterDevice {
public:
    virtual ~PrinterDevice() = default;

    virtual int dpiX() const = 0;
    virtual int dpiY() const = 0;

    virtual void startPage() = 0;
    virtual void endPage() = 0;
    // Finishes the document and returns how many of its pages reached the device: all of
    // them when the print system took the job or the output file was written, else 0.
    virtual int endDoc() = 0;

    // Creates a font and selects it; the font it replaces is deleted.
    virtual void selectFont(const FontSpec& font) = 0;
    // The height member of the selected font's description (the device's default font
    // before any selectFont).
    virtual int fontHeight() const = 0;

    virtual void setTextColor(Rgb color) = 0;
    // The current brush chosen by the Color command.
    virtual void selectBrush(Rgb color) = 0;
    // The width member of the current pen's description: 0 for the device's default pen.
    virtual int penWidth() const = 0;

    virtual void textOut(int x, int y, std::string_view windows1252Text) = 0;
    virtual void fillRect(int left, int top, int right, int bottom, Rgb brush) = 0;
    virtual void drawLine(int x1, int y1, int x2, int y2, int penWidth, Rgb color) = 0;
    virtual void roundRect(int left, int top, int right, int bottom, int ellipseWidth,
                           int ellipseHeight, Rgb brush) = 0;
    virtual void stretchBitmap(int x, int y, int width, int height, const Bitmap& bitmap) = 0;
};

// What openPrinter asks of the print system.
struct PrintJobRequest {
    std::string printerName;
    std::string outputFile;  // not empty: print to this file instead of the printer
    int copies = 1;
    bool collate = true;
    std::string documentName = "Vastrel";
    // The output file was named by the server: it is opened beneath the current folder
    // without following any symbolic link.
    bool outputNamedByServer = false;
    DeliveryRecorder* recorder = nullptr;  // told about the accepted job or written file
    // What one page may hold in memory before the rest of it is left out; 0: no bound.
    uint64_t maxPageBytes = 0;
};

// Opens a print document. An error (logged by the factory) when the printer cannot be opened
// or the output file cannot be created; its code is errno when the system refused.
using PrinterFactory =
    std::function<Result<std::unique_ptr<PrinterDevice>>(const PrintJobRequest& request, Log& log)>;

}  // namespace tessaro
