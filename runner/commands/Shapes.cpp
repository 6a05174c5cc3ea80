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

Rgb ColorFields(std::string_view line, int first) {
    return Rgb{ColorComponent(GetField(line, '^', first)),
               ColorComponent(GetField(line, '^', first + 1)),
               ColorComponent(GetField(line, '^', first + 2))};
}

double NumberField(std::string_view line, int n) { return AtoF(GetField(line, '^', n)); }

// The printer shapes sit 0.04 inch lower than asked, as the printed forms always have.
int PrinterOffset(int dpiY) { return TruncateToInt(static_cast<float>(dpiY) * 0.04f); }

}  // namespace

void ReportContext::ChangeColor(std::string_view line) {
    log.debug("Beginning ChangeColor function...");
    const Rgb color = ColorFields(line, 2);
    if (printerOpen && printerDC) {
        printerDC->selectBrush(color);
        printerDC->setTextColor(color);
    }
    if (pdfOpen) {
        StartPendingPages();
        setPdfColor(color);
    }
    pdfColor = color;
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

    if (printerOpen && printerDC) {
        // The width uses the vertical resolution whatever the line's direction.
        const int pen = width.empty() ? printerDC->penWidth()
                                      : TruncateToInt(ToDevice(AtoF(width), printerDpiY));
        printerDC->drawLine(TruncateToInt(ToDevice(x1, printerDpiX)),
                            TruncateToInt(ToDevice(y1, printerDpiY)),
                            TruncateToInt(ToDevice(x2, printerDpiX)),
                            TruncateToInt(ToDevice(y2, printerDpiY)), pen, color);
    }
    if (pdfOpen) {
        pdf->setLineWidth(width.empty() ? 1.0f / 36.0f
                                        : static_cast<float>(AtoF(width)) * kPdfPointsPerInch);
        setPdfColor(color);
        pdf->moveTo(static_cast<float>(x1) * kPdfPointsPerInch,
                    kPdfPageHeight - static_cast<float>(y1) * kPdfPointsPerInch);
        pdf->lineTo(static_cast<float>(x2) * kPdfPointsPerInch,
                    kPdfPageHeight - static_cast<float>(y2) * kPdfPointsPerInch);
        pdf->stroke();
        restorePdfColor();
    }
    log.debug("Finished DrawLine function...");
}

void ReportContext::DrawFilledRectangle(std::string_view line) {
    log.debug("Beginning DrawFilledRectangle function...");
    const int offset = PrinterOffset(printerDpiY);
    const double x = NumberField(line, 2);
    const double y = NumberField(line, 3);
    const double width = NumberField(line, 4);
    const double height = NumberField(line, 5);
    const Rgb color = ColorFields(line, 6);

    if (printerOpen && printerDC) {
        const float left = ToDevice(x, printerDpiX);
        const float top = ToDevice(y, printerDpiY) + static_cast<float>(offset);
        const float right = left + ToDevice(width, printerDpiX);
        const float bottom = top + ToDevice(height, printerDpiY);
        printerDC->fillRect(TruncateToInt(left), TruncateToInt(top), TruncateToInt(right),
                            TruncateToInt(bottom), color);
    }
    if (pdfOpen) {
        const float xp = static_cast<float>(x) * kPdfPointsPerInch;
        const float yp = static_cast<float>(y) * kPdfPointsPerInch;
        const float wp = static_cast<float>(width) * kPdfPointsPerInch;
        const float hp = static_cast<float>(height) * kPdfPointsPerInch;
        pdf->setLineWidth(1.0f / 72.0f);
        setPdfColor(color);
        pdf->rect(xp, kPdfPageHeight - yp - hp, wp, hp);
        pdf->fill();
        restorePdfColor();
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
    if (lineWidthField.empty()) lineWidthField = ".02";
    const double lineWidth = AtoF(lineWidthField);

    if (printerOpen && printerDC) {
        // The outline is four filled bands of the line width. Only the top edge moves down,
        // by 0.04 inch plus one line width.
        const float lw = ToDevice(lineWidth, printerDpiY);
        const float xd = ToDevice(x, printerDpiX);
        const float yd = ToDevice(y, printerDpiY);
        const float right = xd + ToDevice(width, printerDpiX);
        const float bottom = yd + ToDevice(height, printerDpiY);
        const int shift = TruncateToInt(static_cast<float>(printerDpiY) * 0.04f + lw);
        const float top = yd + static_cast<float>(shift);
        const Rgb color = ColorFields(line, 6);
        auto band = [&](float left, float bandTop, float bandRight, float bandBottom) {
            printerDC->fillRect(TruncateToInt(left), TruncateToInt(bandTop),
                                TruncateToInt(bandRight), TruncateToInt(bandBottom), color);
        };
        band(xd, top, right, top + lw);
        band(right - lw, top, right, bottom);
        band(xd, bottom, right, bottom - lw);
        band(xd, top, xd + lw, bottom);
    }
    if (pdfOpen) {
        // Stroked in the current colour: the colour fields are the printer's only.
        pdf->setLineWidth(static_cast<float>(lineWidth) * kPdfPointsPerInch);
        pdf->rect(static_cast<float>(x) * kPdfPointsPerInch,
                  kPdfPageHeight - static_cast<float>(y + height) * kPdfPointsPerInch,
                  static_cast<float>(width) * kPdfPointsPerInch,
                  static_cast<float>(height) * kPdfPointsPerInch);
        pdf->stroke();
    }
    log.debug("Finished DrawRectangle function...");
}

}  // namespace tessaro
