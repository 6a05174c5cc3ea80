// The floor for bench_pdf: the same report made with the same libharu calls, directly and
// without any checks, saved straight to its file.

#include <hpdf.h>

#include "PdfBenchHarness.h"

namespace {

// Returning from the handler lets drawing carry on after an error, so a failure surfaces only in
// the checks after saving.
void IgnoreError(HPDF_STATUS, HPDF_STATUS, void*) {}

bool WriteReport(int pages, const std::string& path) {
    HPDF_Doc doc = HPDF_New(IgnoreError, nullptr);
    if (!doc) return false;
    HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
    char text[128];
    for (int page = 0; page < pages; ++page) {
        HPDF_Page p = HPDF_AddPage(doc);
        HPDF_Page_SetWidth(p, 612);
        HPDF_Page_SetHeight(p, 792);
        // No text is shown in this font before Courier replaces it; bench_pdf sets both on every
        // page, so the floor does too.
        HPDF_Page_SetFontAndSize(p, HPDF_GetFont(doc, "Helvetica-Bold", "WinAnsiEncoding"), 12);
        HPDF_Page_SetRGBFill(p, 0, 0, 0);
        HPDF_Page_SetRGBStroke(p, 0, 0, 0);
        HPDF_Page_SetFontAndSize(p, HPDF_GetFont(doc, "Courier", "WinAnsiEncoding"), 9);
        for (int line = 0; line < bench::kTextLines; ++line) {
            bench::ResultLine(text, sizeof text, page, line);
            HPDF_Page_BeginText(p);
            // The matrix places each line absolutely, so no offset carries over: baselines run
            // from 740 down to 740 - 59 * 11.5 = 61.5.
            HPDF_Page_SetTextMatrix(p, 1, 0, 0, 1, 54, 740 - line * 11.5f);
            HPDF_Page_ShowText(p, text);
            HPDF_Page_GetCurrentTextPos(p);
            HPDF_Page_EndText(p);
        }
        for (int box = 0; box < bench::kRectangles; ++box) {
            const float y = 60 + box * 33.0f;
            HPDF_Page_SetLineWidth(p, 1.0f / 72);
            HPDF_Page_SetRGBFill(p, 0.9f, 0.9f, 0.9f);
            HPDF_Page_SetRGBStroke(p, 0.9f, 0.9f, 0.9f);
            HPDF_Page_Rectangle(p, 400, y, 150, 12);
            if (box % 2)
                HPDF_Page_Fill(p);
            else
                HPDF_Page_Stroke(p);
            HPDF_Page_SetRGBFill(p, 0, 0, 0);
            HPDF_Page_SetRGBStroke(p, 0, 0, 0);
        }
        for (int box = 0; box < bench::kRoundBoxes; ++box) {
            // Boxes start at x = 40, 180, 320 and 460, so the last ends at 580, inside the
            // 612-point width.
            const float x = 40 + box * 140.0f, yb = 20, w = 120, h = 30, r = 8;
            HPDF_Page_SetLineWidth(p, 1.44f);
            HPDF_Page_SetRGBFill(p, 0, 0, 0.5f);
            HPDF_Page_SetRGBStroke(p, 0, 0, 0.5f);
            HPDF_Page_MoveTo(p, x + r, yb);
            // Both control points sit on the corner itself: the first box curves from (48, 20) to
            // (40, 28), pulled towards (40, 20).
            HPDF_Page_CurveTo(p, x, yb, x, yb, x, yb + r);
            HPDF_Page_LineTo(p, x, yb + h - r);
            HPDF_Page_CurveTo(p, x, yb + h, x, yb + h, x + r, yb + h);
            HPDF_Page_LineTo(p, x + w - r, yb + h);
            HPDF_Page_CurveTo(p, x + w, yb + h, x + w, yb + h, x + w, yb + h - r);
            HPDF_Page_LineTo(p, x + w, yb + r);
            HPDF_Page_CurveTo(p, x + w, yb, x + w, yb, x + w - r, yb);
            // The last curve ends at x + w - r, so closing the path draws the bottom edge back to
            // x + r.
            HPDF_Page_ClosePath(p);
            HPDF_Page_Stroke(p);
            HPDF_Page_SetRGBFill(p, 0, 0, 0);
            HPDF_Page_SetRGBStroke(p, 0, 0, 0);
        }
    }
    // Both checks need the document alive, so they come before HPDF_Free.
    const bool saved =
        HPDF_SaveToFile(doc, path.c_str()) == HPDF_OK && HPDF_GetError(doc) == HPDF_OK;
    HPDF_Free(doc);
    return saved;
}

}  // namespace

// WriteReport runs only in the copies that RunPdfBench starts with "--one-case"; the name just
// labels the printed results.
int main(int argc, char** argv) {
    return bench::RunPdfBench("bench_pdf_floor", argc, argv, WriteReport);
}
