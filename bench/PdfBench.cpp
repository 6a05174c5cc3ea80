// A long report written through the runner's PDF document, the way the drawing commands
// drive it: every page begins in 12-point Helvetica-Bold, each line of text is positioned
// and shown, rectangles set their own width and colour and put the current colour back, and
// rounded boxes are closed paths of lines and curves. Compare with bench_pdf_floor.

#include <iostream>

#include "Log.h"
#include "PdfBenchHarness.h"
#include "pdf/HaruPdfDocument.h"

namespace {

bool WriteReport(int pages, const std::string& path) {
    tessaro::Log log(std::cout, std::cerr);
    auto pdf = tessaro::NewHaruPdfDocument(log);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (!pdf->openFile(folder, path.substr(slash == std::string::npos ? 0 : slash + 1)))
        return false;
    char text[128];
    for (int page = 0; page < pages; ++page) {
        pdf->beginPage(612, 792);
        pdf->setFont(pdf->findFont("Helvetica-Bold", "winansi", 0), 12);
        pdf->setColor("both", "rgb", 0, 0, 0, 0);
        pdf->setFont(pdf->findFont("Courier", "winansi", 0), 9);
        for (int line = 0; line < bench::kTextLines; ++line) {
            bench::ResultLine(text, sizeof text, page, line);
            pdf->setTextPos(54, 740 - line * 11.5f);
            pdf->show(text);
        }
        for (int box = 0; box < bench::kRectangles; ++box) {
            const float y = 60 + box * 33.0f;
            pdf->setLineWidth(1.0f / 72);
            pdf->setColor("both", "rgb", 0.9f, 0.9f, 0.9f, 0);
            pdf->rect(400, y, 150, 12);
            if (box % 2)
                pdf->fill();
            else
                pdf->stroke();
            pdf->setColor("both", "rgb", 0, 0, 0, 0);
        }
        for (int box = 0; box < bench::kRoundBoxes; ++box) {
            const float x = 40 + box * 140.0f, yb = 20, w = 120, h = 30, r = 8;
            pdf->setLineWidth(1.44f);
            pdf->setColor("both", "rgb", 0, 0, 0.5f, 0);
            pdf->moveTo(x + r, yb);
            pdf->curveTo(x, yb, x, yb, x, yb + r);
            pdf->lineTo(x, yb + h - r);
            pdf->curveTo(x, yb + h, x, yb + h, x + r, yb + h);
            pdf->lineTo(x + w - r, yb + h);
            pdf->curveTo(x + w, yb + h, x + w, yb + h, x + w, yb + h - r);
            pdf->lineTo(x + w, yb + r);
            pdf->curveTo(x + w, yb, x + w, yb, x + w - r, yb);
            pdf->closePath();
            pdf->stroke();
            pdf->setColor("both", "rgb", 0, 0, 0, 0);
        }
        pdf->endPage();
    }
    return pdf->close();
}

}  // namespace

int main(int argc, char** argv) { return bench::RunPdfBench("bench_pdf", argc, argv, WriteReport); }
