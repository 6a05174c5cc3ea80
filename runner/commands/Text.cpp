// Font and Text. On the printer the Font command builds the angle into the font and the
// text position is the vertical middle of the text cell; on the PDF page the font is one of
// the writer's base fonts, the position is the baseline start and the angle is applied by
// rotating the page coordinates around each Text command.

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <string>

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "fields/Numbers.h"
#include "files/Hl7File.h"
#include "pdf/PdfDocument.h"
#include "render/PrinterDevice.h"

namespace tessaro {

void ReportContext::ChangeFont(std::string_view line) {
    log.debug("Beginning ChangeFont function...");
    const std::string face = GetField(line, '^', 2);
    const std::string bold = GetField(line, '^', 3);
    const std::string size = GetField(line, '^', 4);
    const std::string angle = GetField(line, '^', 5);
    const bool isBold = bold == "1";

    if (printer_.device()) {
        FontSpec font;
        font.weight = isBold ? 700 : 400;
        // Tenths of a degree; a huge angle saturates instead of overflowing.
        const long long tenths = angle.empty() ? 0 : 10LL * AtoI(angle);
        font.escapement = static_cast<int>(std::clamp<long long>(tenths, INT_MIN, INT_MAX));
        // Points to device units with the integer quotient: 600 dpi gives 8, 96 gives 1.
        const float scale = static_cast<float>(printer_.dpiX() / 72);
        font.height = TruncateToInt(static_cast<float>(AtoI(size)) * scale);
        font.face = face;
        printer_.device()->selectFont(font);
    }

    if (pdf_.open()) {
        std::string pdfFace = face == "Courier New" ? "Courier" : face;
        log.debug("In ChangeFont for PDF, typeface = " + log.maskSecrets(pdfFace) + "...");
        pdf_.setTextAngle(0.0f);
        // A PDF font can only be set inside a page.
        if (pdf_.pagePending()) StartPendingPages();
        if (isBold) pdfFace += "-Bold";
        const int handle = pdf_.writer().findFont(pdfFace, "winansi", 0);
        // An unknown face was reported by the writer; the page keeps its current font.
        if (handle >= 0) pdf_.writer().setFont(handle, static_cast<float>(AtoF(size) - 1.0));
        if (!angle.empty()) pdf_.setTextAngle(static_cast<float>(AtoF(angle)));
    }
    log.debug("Finished ChangeFont function...");
}

void ReportContext::DrawText(std::string_view line) {
    log.debug("Beginning DrawText function...");
    try {
        log.debug("Parsing command...");
        const std::string text = DecodeEscapes(GetField(line, '^', 2));
        const double x = AtoF(GetField(line, '^', 3));
        const double y = AtoF(GetField(line, '^', 4));
        if (log.debugEnabled()) log.debug("Text = " + log.maskSecrets(text));
        log.debug("Finished parsing...");

        if (printer_.device()) {
            log.debug("About to get current font from printer...");
            const float xd = ToDevice(x, printer_.dpiX());
            float yd = ToDevice(y, printer_.dpiY());
            // The given y is the middle of the text cell, whose top left corner the device
            // wants.
            const int half = printer_.device()->fontHeight() / 2;
            yd -= static_cast<float>(half);
            log.debug("Finished getting current font from printer...");
            printer_.device()->textOut(TruncateToInt(xd), TruncateToInt(yd), text);
        }

        if (pdf_.open()) {
            float xp = ToPoints(x);
            float yp = PdfY(y);
            pdf_.writer().setTextPos(xp, yp);
            const float angle = pdf_.textAngle();
            if (angle != 0.0f) {
                log.line("x = " + FormatGeneral(xp) + "   y = " + FormatGeneral(yp));
                // The same page point in the coordinates rotated by the text angle. The
                // two-argument arctangent keeps the quadrant, so a point left of the page
                // edge stays where it was asked to be; the origin needs no adjustment.
                const double r =
                    std::sqrt(static_cast<double>(xp) * xp + static_cast<double>(yp) * yp);
                if (r == 0.0) {
                    xp = 0.0f;
                    yp = 0.0f;
                } else {
                    const double a = std::atan2(static_cast<double>(yp), static_cast<double>(xp)) -
                                     angle * kPi / 180.0;
                    xp = static_cast<float>(r * std::cos(a));
                    yp = static_cast<float>(r * std::sin(a));
                }
                pdf_.writer().rotate(angle);
                pdf_.writer().setTextPos(xp, yp);
                log.line("x = " + FormatGeneral(xp) + "   y = " + FormatGeneral(yp));
            }
            pdf_.writer().show(text);
            if (angle != 0.0f) pdf_.writer().rotate(-angle);
        }
    } catch (const PdfError&) {
        // The dispatcher abandons the PDF document.
        throw;
    } catch (const std::exception& error) {
        log.line("Error while drawing text = " +
                 log.maskSecrets(std::string(error.what()).substr(0, 1000)));
    }
    log.debug("Finished DrawText function...");
}

}  // namespace tessaro
