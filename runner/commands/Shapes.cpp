// Color, Line, FillRect and Rect. Lines and rectangles carry their own colour; on the PDF
// page, where the writer keeps one current colour, each sets its own colour for its drawing
// and then the current colour of the Color command again.

#include <string>

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "fields/Numbers.h"
#include "pdf/PdfDocument.h"
#include "render/PrinterDevice.h"

namespace tessaro {
namespace {

// Takes three neighbouring fields as one colour: with first = 6 it reads fields 6, 7 and 8, which
// leaves field 9 for a line width.
Rgb ColorFields(std::string_view line, int first) {
    return Rgb{ColorComponent(GetField(line, '^', first)),
               ColorComponent(GetField(line, '^', first + 1)),
               ColorComponent(GetField(line, '^', first + 2))};
}

double NumberField(std::string_view line, int n) { return AtoF(GetField(line, '^', n)); }

}  // namespace

void ReportContext::ChangeColor(std::string_view line) {
    log.debug("Beginning ChangeColor function...");
    const Rgb color = ColorFields(line, 2);
    if (printer_.device()) {
        printer_.device()->selectBrush(color);
        printer_.device()->setTextColor(color);
    }
    if (pdf_.open()) {
        // Pending pages are started before paint because a colour set in a PDF belongs to the
        // content of a page.
        StartPendingPages();
        pdf_.paint(color);
    }
    // Runs whether or not a PDF is open. restoreColor in the shape commands goes back to the
    // colour kept here, so painting without keeping would lose the change after the next line.
    pdf_.keepColor(color);
    log.debug("Finished ChangeColor function...");
}

void ReportContext::DrawLine(std::string_view line) {
    log.debug("Beginning DrawLine function...");
    const double x1 = NumberField(line, 2);
    const double y1 = NumberField(line, 3);
    const double x2 = NumberField(line, 4);
    const double y2 = NumberField(line, 5);
    const Rgb color = ColorFields(line, 6);
    const std::string width = GetField(line, '^', 9);

    if (printer_.device()) {
        // The width uses the vertical resolution whatever the line's direction.
        const int pen = width.empty() ? printer_.device()->penWidth()
                                      : TruncateToInt(ToDevice(AtoF(width), printer_.dpiY()));
        printer_.device()->drawLine(TruncateToInt(ToDevice(x1, printer_.dpiX())),
                                    TruncateToInt(ToDevice(y1, printer_.dpiY())),
                                    TruncateToInt(ToDevice(x2, printer_.dpiX())),
                                    TruncateToInt(ToDevice(y2, printer_.dpiY())), pen, color);
    }
    if (pdf_.open()) {
        // Width and colour are set before moveTo because PDF allows no graphics state change
        // between the start of a path and the operator that paints it. An empty width means a
        // fixed width here, but the device's own pen width on the printer.
        pdf_.writer().setLineWidth(width.empty() ? 1.0f / 36.0f : ToPoints(AtoF(width)));
        pdf_.paint(color);
        pdf_.writer().moveTo(ToPoints(x1), PdfY(y1));
        pdf_.writer().lineTo(ToPoints(x2), PdfY(y2));
        pdf_.writer().stroke();
        pdf_.restoreColor();
    }
    log.debug("Finished DrawLine function...");
}

void ReportContext::DrawFilledRectangle(std::string_view line) {
    log.debug("Beginning DrawFilledRectangle function...");
    const int offset = PrinterShapeOffset(printer_.dpiY());
    const double x = NumberField(line, 2);
    const double y = NumberField(line, 3);
    const double width = NumberField(line, 4);
    const double height = NumberField(line, 5);
    const Rgb color = ColorFields(line, 6);

    if (printer_.device()) {
        // Edges are added up as floats and truncated only in the call: left 10.6 and width 5.6
        // give 10 to 16, where truncating each part first would end at 15. Bottom is derived from
        // the shifted top, so the offset moves the whole rectangle and keeps its height.
        const float left = ToDevice(x, printer_.dpiX());
        const float top = ToDevice(y, printer_.dpiY()) + static_cast<float>(offset);
        const float right = left + ToDevice(width, printer_.dpiX());
        const float bottom = top + ToDevice(height, printer_.dpiY());
        printer_.device()->fillRect(TruncateToInt(left), TruncateToInt(top), TruncateToInt(right),
                                    TruncateToInt(bottom), color);
    }
    if (pdf_.open()) {
        const float xp = ToPoints(x);
        const float yp = ToPoints(y);
        const float wp = ToPoints(width);
        const float hp = ToPoints(height);
        pdf_.writer().setLineWidth(1.0f / 72.0f);
        pdf_.paint(color);
        // A PDF rectangle is placed by its lower left corner, so the bottom edge is needed here.
        // PdfBottom is given points, whereas PdfY is given the unconverted field values.
        pdf_.writer().rect(xp, PdfBottom(yp, hp), wp, hp);
        pdf_.writer().fill();
        pdf_.restoreColor();
    }
    log.debug("Finished DrawFilledRectangle function...");
}

void ReportContext::DrawRectangle(std::string_view line) {
    log.debug("Beginning DrawRectangle function...");
    const double x = NumberField(line, 2);
    const double y = NumberField(line, 3);
    const double width = NumberField(line, 4);
    const double height = NumberField(line, 5);
    std::string lineWidthField = GetField(line, '^', 9);
    // The default serves printer and PDF alike. At 600 dpi .02 inch is about 12 device units, so
    // the printed top edge moves down by about 24 + 12 = 36.
    if (lineWidthField.empty()) lineWidthField = ".02";
    const double lineWidth = AtoF(lineWidthField);

    if (printer_.device()) {
        // The outline is four filled bands of the line width. Only the top edge moves down,
        // by 0.04 inch plus one line width.
        const float lw = ToDevice(lineWidth, printer_.dpiY());
        const float xd = ToDevice(x, printer_.dpiX());
        const float yd = ToDevice(y, printer_.dpiY());
        const float right = xd + ToDevice(width, printer_.dpiX());
        const float bottom = yd + ToDevice(height, printer_.dpiY());
        const int shift = TruncateToInt(PrinterShapeShift(printer_.dpiY()) + lw);
        const float top = yd + static_cast<float>(shift);
        const Rgb color = ColorFields(line, 6);
        auto band = [&](float left, float bandTop, float bandRight, float bandBottom) {
            printer_.device()->fillRect(TruncateToInt(left), TruncateToInt(bandTop),
                                        TruncateToInt(bandRight), TruncateToInt(bandBottom), color);
        };
        band(xd, top, right, top + lw);
        // Both side bands lie inside the given width, and both begin at the lowered top so that
        // they meet the top band. The printed outline is therefore shorter than height by shift.
        band(right - lw, top, right, bottom);
        band(xd, bottom, right, bottom - lw);
        band(xd, top, xd + lw, bottom);
    }
    if (pdf_.open()) {
        // Stroked in the current colour: the colour fields are the printer's only.
        pdf_.writer().setLineWidth(ToPoints(lineWidth));
        // The lower edge lies y + height from the top of the page: y = 2 and height = 3 put it at
        // 5. A PDF stroke is centred on its path, so half the line width falls outside the
        // rectangle.
        pdf_.writer().rect(ToPoints(x), PdfY(y + height), ToPoints(width), ToPoints(height));
        pdf_.writer().stroke();
    }
    log.debug("Finished DrawRectangle function...");
}

}  // namespace tessaro
