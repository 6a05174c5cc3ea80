// FillRoundRect and RoundRect. The printer draws both with its rounded rectangle, the
// outline as the filled shape in the line colour with a white shape inside; the PDF page
// fills or strokes one path of four sides and four corner curves.

#include <algorithm>
#include <string>

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "fields/Numbers.h"
#include "pdf/PdfDocument.h"
#include "render/PdfMasked.h"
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
    const float xp = static_cast<float>(box.x) * kPdfPointsPerInch;
    const float yp = static_cast<float>(box.y) * kPdfPointsPerInch;
    const float wp = static_cast<float>(box.width) * kPdfPointsPerInch;
    const float hp = static_cast<float>(box.height) * kPdfPointsPerInch;
    const float r = std::min(static_cast<float>(box.cornerWidth) * kPdfPointsPerInch,
                             static_cast<float>(box.cornerHeight) * kPdfPointsPerInch);
    RoundedRectanglePath(pdf, xp, kPdfPageHeight - yp - hp, wp, hp, r);
    pdf.closePath();
}

}  // namespace

void ReportContext::DrawFilledRoundRectangle(std::string_view line) {
    log.debug("Beginning DrawFilledRectangle function...");
    const RoundBox box = ReadRoundBox(line);
    const int offset = TruncateToInt(static_cast<float>(printerDpiY) * 0.04f);

    if (printerOpen && printerDC) {
        log.debug(" Starting draw round filled rectangle...");
        const float left = ToDevice(box.x, printerDpiX);
        const float top = ToDevice(box.y, printerDpiY) + static_cast<float>(offset);
        const float right = left + ToDevice(box.width, printerDpiX);
        const float bottom = top + ToDevice(box.height, printerDpiY);
        const int corner = PrinterCorner(box, printerDpiX, printerDpiY);
        printerDC->roundRect(TruncateToInt(left), TruncateToInt(top), TruncateToInt(right),
                             TruncateToInt(bottom), corner, corner, box.color);
    }
    if (pdfOpen) {
        pdf->setLineWidth(1.0f / kPdfPointsPerInch);
        setPdfColor(box.color);
        ClosedRoundBoxPath(*pdf, box);
        pdf->fill();
        restorePdfColor();
    }
    log.debug("Finished DrawFilledRectangle function...");
}

void ReportContext::DrawRoundedRectangle(std::string_view line) {
    log.debug("Beginning DrawRoundedRectangle function...");
    const RoundBox box = ReadRoundBox(line);
    std::string lineWidthField = GetField(line, '^', 11);
    if (lineWidthField.empty()) lineWidthField = ".05";
    const double lineWidth = AtoF(lineWidthField);

    if (printerOpen && printerDC) {
        {
            PdfMasked printerOnly(pdfOpen);
            DrawFilledRoundRectangle(line);
        }
        // The white inside is not moved down like the filled shape, so the ring is thinner
        // at the top and thicker at the bottom by the printer offset. The line width uses
        // the horizontal resolution on all four sides.
        const float lw = ToDevice(lineWidth, printerDpiX);
        const float xd = ToDevice(box.x, printerDpiX);
        const float yd = ToDevice(box.y, printerDpiY);
        const float right = xd + ToDevice(box.width, printerDpiX);
        const float bottom = yd + ToDevice(box.height, printerDpiY);
        const int corner = PrinterCorner(box, printerDpiX, printerDpiY);
        printerDC->roundRect(TruncateToInt(xd + lw), TruncateToInt(yd + lw),
                             TruncateToInt(right - lw), TruncateToInt(bottom - lw), corner, corner,
                             Rgb{255, 255, 255});
    }
    if (pdfOpen) {
        pdf->setLineWidth(static_cast<float>(lineWidth) * kPdfPointsPerInch);
        setPdfColor(box.color);
        ClosedRoundBoxPath(*pdf, box);
        pdf->stroke();
        restorePdfColor();
    }
    log.debug("Finished DrawRoundedRectangle function...");
}

}  // namespace tessaro
