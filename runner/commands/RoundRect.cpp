// FillRoundRect and RoundRect. The printer draws both with its rounded rectangle, the
// outline as the filled shape in the line colour with a white shape inside; the PDF page
// fills or strokes one path of four sides and four corner curves.

#include <algorithm>
#include <string>

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "fields/Numbers.h"
#include "pdf/PdfDocument.h"
#include "render/PrinterDevice.h"

namespace tessaro {
namespace {

struct RoundBox {
    double x, y, width, height, cornerWidth, cornerHeight;
    Rgb color;
};

RoundBox ReadRoundBox(std::string_view line) {
    auto number = [&](int n) { return AtoF(GetField(line, '^', n)); };
    return RoundBox{
        number(2),
        number(3),
        number(4),
        number(5),
        number(6),
        number(7),
        Rgb{ColorComponent(GetField(line, '^', 8)), ColorComponent(GetField(line, '^', 9)),
            ColorComponent(GetField(line, '^', 10))}};
}

// The rounded box path in points, bottom yb, running from the bottom side up the left side,
// along the top and down the right side. Both control points of each corner curve are the
// corner itself, so the corners are flatter than quarter circles. The caller closes the
// path, which adds the bottom side.
void RoundedRectanglePath(PdfDocument& pdf, float x, float yb, float w, float h, float r) {
    const float yt = yb + h;
    const float xr = x + w;
    pdf.moveTo(x + r, yb);
    pdf.curveTo(x, yb, x, yb, x, yb + r);
    pdf.lineTo(x, yt - r);
    pdf.curveTo(x, yt, x, yt, x + r, yt);
    pdf.lineTo(xr - r, yt);
    pdf.curveTo(xr, yt, xr, yt, xr, yt - r);
    pdf.lineTo(xr, yb + r);
    pdf.curveTo(xr, yb, xr, yb, xr - r, yb);
}

// The corner ellipse on the printer: the smaller of the two corner sizes in device units.
int PrinterCorner(const RoundBox& box, int dpiX, int dpiY) {
    return TruncateToInt(
        std::min(ToDevice(box.cornerWidth, dpiX), ToDevice(box.cornerHeight, dpiY)));
}

// The box on the PDF page as a closed path; the corner radius is the smaller of the two
// corner sizes in points.
void ClosedRoundBoxPath(PdfDocument& pdf, const RoundBox& box) {
    const float xp = ToPoints(box.x);
    const float yp = ToPoints(box.y);
    const float wp = ToPoints(box.width);
    const float hp = ToPoints(box.height);
    const float r = std::min(ToPoints(box.cornerWidth), ToPoints(box.cornerHeight));
    RoundedRectanglePath(pdf, xp, PdfBottom(yp, hp), wp, hp, r);
    pdf.closePath();
}

// The filled box on the printer, lower than asked like the other printer shapes.
void FillRoundBoxOnPrinter(Log& log, const PrinterSession& printer, const RoundBox& box) {
    const int offset = PrinterShapeOffset(printer.dpiY());
    log.debug(" Starting draw round filled rectangle...");
    const float left = ToDevice(box.x, printer.dpiX());
    const float top = ToDevice(box.y, printer.dpiY()) + static_cast<float>(offset);
    const float right = left + ToDevice(box.width, printer.dpiX());
    const float bottom = top + ToDevice(box.height, printer.dpiY());
    const int corner = PrinterCorner(box, printer.dpiX(), printer.dpiY());
    printer.device()->roundRect(TruncateToInt(left), TruncateToInt(top), TruncateToInt(right),
                                TruncateToInt(bottom), corner, corner, box.color);
}

}  // namespace

void ReportContext::DrawFilledRoundRectangle(std::string_view line) {
    log.debug("Beginning DrawFilledRectangle function...");
    const RoundBox box = ReadRoundBox(line);
    if (printer_.device()) FillRoundBoxOnPrinter(log, printer_, box);
    if (pdf_.open()) {
        pdf_.writer().setLineWidth(1.0f / kPdfPointsPerInch);
        pdf_.paint(box.color);
        ClosedRoundBoxPath(pdf_.writer(), box);
        pdf_.writer().fill();
        pdf_.restoreColor();
    }
    log.debug("Finished DrawFilledRectangle function...");
}

void ReportContext::DrawRoundedRectangle(std::string_view line) {
    log.debug("Beginning DrawRoundedRectangle function...");
    const RoundBox box = ReadRoundBox(line);
    std::string lineWidthField = GetField(line, '^', 11);
    if (lineWidthField.empty()) lineWidthField = ".05";
    const double lineWidth = AtoF(lineWidthField);

    if (printer_.device()) {
        // The filled box first, on the printer alone, traced as the filled command.
        log.debug("Beginning DrawFilledRectangle function...");
        FillRoundBoxOnPrinter(log, printer_, box);
        log.debug("Finished DrawFilledRectangle function...");
        // The white inside is not moved down like the filled shape, so the ring is thinner
        // at the top and thicker at the bottom by the printer offset. The line width uses
        // the horizontal resolution on all four sides.
        const float lw = ToDevice(lineWidth, printer_.dpiX());
        const float xd = ToDevice(box.x, printer_.dpiX());
        const float yd = ToDevice(box.y, printer_.dpiY());
        const float right = xd + ToDevice(box.width, printer_.dpiX());
        const float bottom = yd + ToDevice(box.height, printer_.dpiY());
        const int corner = PrinterCorner(box, printer_.dpiX(), printer_.dpiY());
        printer_.device()->roundRect(TruncateToInt(xd + lw), TruncateToInt(yd + lw),
                                     TruncateToInt(right - lw), TruncateToInt(bottom - lw), corner,
                                     corner, Rgb{255, 255, 255});
    }
    if (pdf_.open()) {
        pdf_.writer().setLineWidth(ToPoints(lineWidth));
        pdf_.paint(box.color);
        ClosedRoundBoxPath(pdf_.writer(), box);
        pdf_.writer().stroke();
        pdf_.restoreColor();
    }
    log.debug("Finished DrawRoundedRectangle function...");
}

}  // namespace tessaro
