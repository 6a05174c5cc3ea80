// The drawing commands on both devices: exact device units on the 600-dpi printer and exact
// points on the PDF page.

#include <climits>

#include "RenderFixture.h"

namespace tessaro::testing {
namespace {

using Calls = std::vector<std::string>;
using Drawing = RenderFixture;

// Black is both the colour that shape commands return to after drawing and what a command's own
// 0,0,0 produces, so LineWithoutWidthUsesTheDefaultPen expects this same string twice: once for
// the line's colour, once for the restore.
const char* const kRestoreBlack = "setColor both rgb 0 0 0 0";
// Colour bytes reach the PDF as fractions of 255: 200 / 255 = 0.784314.
const char* const kGrey = "setColor both rgb 0.784314 0.784314 0.784314 0";

// The path of a box at (1, 1) inch, 2 by 1 inch, corner radius 18 points.
const Calls kRoundPath{"moveTo 90 648",  "curveTo 72 648 72 648 72 666",
                       "lineTo 72 702",  "curveTo 72 720 72 720 90 720",
                       "lineTo 198 720", "curveTo 216 720 216 720 216 702",
                       "lineTo 216 666", "curveTo 216 648 216 648 198 648",
                       "closePath"};

// Takes head by value, so it can grow and return it while the shared path stays untouched. The
// fill and stroke cases can then wrap the same outline in different setup and finishing calls.
Calls Join(Calls head, const Calls& path, Calls tail) {
    head.insert(head.end(), path.begin(), path.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// One table row: the commands to dispatch and the complete call sequence each device must record,
// in order. An extra call fails the row just as a missing one does.
struct DrawCase {
    const char* name;
    // Views do not own their text; the rows stay valid because they point at string literals.
    std::vector<std::string_view> lines;
    Calls printer;
    Calls pdf;
};

// Positions arrive in inches from the top left. The printer multiplies by 600; the PDF multiplies
// by 72 and measures y up from the bottom of a 792-point page, so (1, 1) is 600 600 and 72 720.
// Filled shapes sit 24 units lower on the printer, so FillRect at y = 1 starts at 624, while its
// PDF box starts at 792 - 72 - 36 = 684. The table must stay below kRoundPath: both are built at
// run time in order of definition, and Join would otherwise read a vector not yet constructed.
const DrawCase kDrawCases[] = {
    {"FontCourierNewBold10",
     {"Font^Courier New^1^10"},
     {"font Courier New 80 0 700"},
     {"findFont Courier-Bold winansi 0", "setFont Courier-Bold 9"}},
    {"FontBoldOnlyWhenExactlyOneSizeReadAsIntegerOnThePrinterAngleInTenths",
     {"Font^Arial^ 1^10.5^90", "Font^Times New Roman^Y^8^-15"},
     {"font Arial 80 900 400", "font Times New Roman 64 -150 400"},
     {"findFont Arial winansi 0", "setFont Arial 9.5", "findFont Times New Roman winansi 0",
      "setFont Times New Roman 7"}},
    {"TextIsCentredOnItsCellOnThePrinterAndOnTheBaselineInThePdf",
     {"Font^Courier New^1^10", "Text^Hello^1^1"},
     {"font Courier New 80 0 700", "textOut 600 560 Hello"},
     {"findFont Courier-Bold winansi 0", "setFont Courier-Bold 9", "textPos 72 720", "show Hello"}},
    {"TextEscapesAndWindows1252BytesReachBothDevices",
     {"Text^A%94B%34C \xB5mol/L^1^1"},
     {"textOut 600 592 A^B\"C \xB5mol/L"},
     {"textPos 72 720", "show A^B\"C \xB5mol/L"}},
    {"EmptyTextIsHandedOnEmpty", {"Text^^1^1"}, {"textOut 600 592 "}, {"textPos 72 720", "show "}},
    {"RotatedTextStartsAtTheAskedPagePoint",
     {"Font^Helvetica^0^12^90", "Text^A^1^1"},
     {"font Helvetica 96 900 400", "textOut 600 552 A"},
     {"findFont Helvetica winansi 0", "setFont Helvetica 11", "textPos 72 720", "rotate 90",
      "textPos 720 -72", "show A", "rotate -90"}},
    {"RotatedTextAtThePdfOriginNeedsNoAdjustment",
     {"Font^Helvetica^0^12^90", "Text^A^0^11"},
     {"font Helvetica 96 900 400", "textOut 0 6552 A"},
     {"findFont Helvetica winansi 0", "setFont Helvetica 11", "textPos 0 0", "rotate 90",
      "textPos 0 0", "show A", "rotate -90"}},
    {"RotatedTextLeftOfThePageEdgeStaysLeftOfIt",
     {"Font^Helvetica^0^12^90", "Text^A^-1^1"},
     {"font Helvetica 96 900 400", "textOut -600 552 A"},
     {"findFont Helvetica winansi 0", "setFont Helvetica 11", "textPos -72 720", "rotate 90",
      "textPos 720 72", "show A", "rotate -90"}},
    {"ColorComponentsKeepTheirLowEightBits",
     {"Color^256^0^300", "Color^-1^255^0"},
     {"brush 0,0,44", "textColor 0,0,44", "brush 255,255,0", "textColor 255,255,0"},
     {"setColor both rgb 0 0 0.172549 0", "setColor both rgb 1 1 0 0"}},
    {"LineWithWidth",
     {"Line^1^1^3^1^0^0^255^0.01"},
     {"line 600 600 1800 600 6 0,0,255"},
     {"lineWidth 0.72", "setColor both rgb 0 0 1 0", "moveTo 72 720", "lineTo 216 720", "stroke",
      kRestoreBlack}},
    {"LineWithoutWidthUsesTheDefaultPen",
     {"Line^1^1^1^3^0^0^0"},
     {"line 600 600 600 1800 0 0,0,0"},
     {"lineWidth 0.0277778", kRestoreBlack, "moveTo 72 720", "lineTo 72 576", "stroke",
      kRestoreBlack}},
    {"FillRectMovesDownOnThePrinterOnly",
     {"FillRect^1^1^2^0.5^255^0^0"},
     {"fillRect 600 624 1800 924 255,0,0"},
     {"lineWidth 0.0138889", "setColor both rgb 1 0 0 0", "rect 72 684 144 36", "fill",
      kRestoreBlack}},
    {"RectIsFourBandsOnThePrinterAndAStrokeInTheCurrentColourInThePdf",
     {"Rect^1^1^2^1^0^0^255"},
     {"fillRect 600 636 1800 648 0,0,255", "fillRect 1788 636 1800 1200 0,0,255",
      "fillRect 600 1200 1800 1188 0,0,255", "fillRect 600 636 612 1200 0,0,255"},
     {"lineWidth 1.44", "rect 72 648 144 72", "stroke"}},
    {"FillRoundRect",
     {"FillRoundRect^1^1^2^1^0.25^0.5^200^200^200"},
     {"roundRect 600 624 1800 1224 150 150 200,200,200"},
     Join({"lineWidth 0.0138889", kGrey}, kRoundPath, {"fill", kRestoreBlack})},
    {"RoundRectIsAGreyShapeWithAWhiteInsideOnThePrinterAndAStrokedPathInThePdf",
     {"RoundRect^1^1^2^1^0.25^0.5^200^200^200"},
     {"roundRect 600 624 1800 1224 150 150 200,200,200",
      "roundRect 630 630 1770 1170 150 150 255,255,255"},
     Join({"lineWidth 3.6", kGrey}, kRoundPath, {"stroke", kRestoreBlack})},
    {"LettersInNumberFieldsReadAsZero",
     {"FillRect^a^b^c^d^e^f^g"},
     {"fillRect 0 24 0 24 0,0,0"},
     {"lineWidth 0.0138889", kRestoreBlack, "rect 0 792 0 0", "fill", kRestoreBlack}},
};

TEST_F(Drawing, OnBothDevices) {
    for (const DrawCase& c : kDrawCases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once for the whole test; running it again per row
        // keeps one row's font, colour and recorded calls out of the next.
        SetUp();
        openBothWithPagesStarted();
        for (std::string_view line : c.lines) DispatchCommand(*context, line);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, with the trace
        // naming the row that failed.
        EXPECT_EQ(printer->calls, c.printer);
        EXPECT_EQ(pdf->calls, c.pdf);
        EXPECT_TRUE(context->pdf().open());
    }
}

TEST_F(Drawing, RotatedTextWritesBothPositionsEvenWithoutDebug) {
    openBothWithPagesStarted();
    run({"Font^Helvetica^0^12^90", "Text^A^1^1"});
    // The second pair is the same page point seen from axes turned by 90 degrees, where (x, y)
    // becomes (y, -x): 72 720 turns into 720 -72.
    EXPECT_EQ(logLines(), (Calls{"x = 72   y = 720", "x = 720   y = -72"}));
}

TEST_F(Drawing, FontWithoutAngleResetsThePdfAngle) {
    openBothWithPagesStarted();
    run({"Font^Helvetica^0^12^90", "Font^Helvetica^0^12"});
    // If the angle of the first Font survived, later PDF text would still be turned although its
    // font asked for no rotation.
    EXPECT_EQ(context->pdf().textAngle(), 0.0f);
    EXPECT_EQ(printer->calls.back(), "font Helvetica 96 0 400");
}

TEST_F(Drawing, FontWithOnlyThePrinterLeavesThePdfAlone) {
    run({"openPrinter", "Font^Helvetica^0^12^45"});
    EXPECT_EQ(context->pdf().textAngle(), 0.0f);
    EXPECT_TRUE(pdf->calls.empty());
}

TEST_F(Drawing, RoundRectWithOnlyThePdfOpenStrokesWithoutAWhiteShape) {
    run({"openPDF^r1", "RoundRect^1^1^2^1^0.25^0.5^200^200^200"});
    EXPECT_TRUE(printer->calls.empty());
    EXPECT_TRUE(context->pdf().open());
    // The restore to black comes last, so finding it there shows the outline was carried through
    // to its end.
    EXPECT_EQ(pdf->calls.back(), kRestoreBlack);
}

// Color starts the pending pages only while a PDF document is open; the printer's page
// otherwise waits for a drawing command.
TEST_F(Drawing, ColorStartsPendingPagesOnlyWhileAPdfIsOpen) {
    run({"openPrinter", "Color^255^0^0"});
    // The whole list is compared, so a startPage caused by Color would fail here.
    EXPECT_EQ(printer->calls, (Calls{"openPrinter Office /spool/option.prn copies=2",
                                     "brush 255,0,0", "textColor 255,0,0"}));
    run({"openPDF^r1", "Color^0^0^255"});
    EXPECT_EQ(printer->calls.back(), "startPage");
    // Page setup, with its default font and black, has to precede the requested colour; in the
    // other order black would replace the blue.
    EXPECT_EQ(pdf->calls,
              (Calls{"open /pdf/r1.pdf", "beginPage 612 792", "findFont Helvetica-Bold winansi 0",
                     "setFont Helvetica-Bold 12", kRestoreBlack, "setColor both rgb 0 0 1 0"}));
    EXPECT_EQ(context->pdf().color(), (Rgb{0, 0, 255}));
}

TEST_F(Drawing, WithNeitherDeviceOpenNothingIsDrawn) {
    run({"Font^Arial^1^10^90", "Text^a^1^1", "Color^1^2^3", "Line^1^1^2^2^0^0^0^0.1",
         "FillRect^1^1^1^1^0^0^0", "Rect^1^1^1^1^0^0^0", "FillRoundRect^1^1^1^1^.1^.1^0^0^0",
         "RoundRect^1^1^1^1^.1^.1^0^0^0", "PageBreak"});
    EXPECT_TRUE(printer->calls.empty());
    EXPECT_TRUE(pdf->calls.empty());
    // The colour is remembered even with no document open, whereas the 90 degree angle from Font
    // is not.
    EXPECT_EQ(context->pdf().color(), (Rgb{1, 2, 3}));
    EXPECT_EQ(context->pdf().textAngle(), 0.0f);
    EXPECT_EQ(out.str(), "");
}

// Numbers a server should never send must not crash or overflow anything: every field of
// every drawing command gets each of them, alone and mixed with its opposite.
TEST_F(Drawing, GarbageNumbersDrawWithoutFault) {
    // The values cover distinct failures: 1e300 fits a double but not an int, 1e999 overflows even
    // a double, nan defeats ordinary range comparisons, and the last two contain no digits.
    const char* garbage[] = {"abc",
                             "1e300",
                             "-1e300",
                             "nan",
                             "inf",
                             "1e999",
                             "-1e999",
                             "99999999999999999999",
                             "-99999999999999999999",
                             "-",
                             "."};
    const char* commands[] = {"Text^t",        "FillRect",  "Rect",  "Line",
                              "FillRoundRect", "RoundRect", "Color", "Font^Arial^1"};
    openBothWithPagesStarted();
    for (const char* g : garbage) {
        for (const char* command : commands) {
            std::string line = command;
            std::string mixed = command;
            // Ten fields exceed the nine that RoundRect is given elsewhere, so each numeric field
            // is hit and surplus ones are exercised too.
            for (int field = 0; field < 10; ++field) {
                line += std::string("^") + g;
                // Even fields get -1e300 and odd ones the garbage value, so x and y, or width and
                // height, can lie at opposite extremes.
                mixed += std::string("^") + (field % 2 ? g : "-1e300");
            }
            // Restores a normal size after the Font command's garbage, and gives the following
            // Text a garbage angle.
            DispatchCommand(*context, "Font^Arial^0^10^" + std::string(g));
            DispatchCommand(*context, line);
            DispatchCommand(*context, mixed);
        }
    }
    EXPECT_TRUE(context->pdf().open());
    // Out-of-range positions saturate on the printer.
    printer->calls.clear();
    run({"FillRect^1e300^-1e300^1^1^0^0^0"});
    const std::string high = Num(INT_MAX), low = Num(INT_MIN);
    // Both edges on an axis land on the same limit, so the 600-unit size and the 24-unit shift
    // must be added before clamping; adding them to INT_MAX afterwards would overflow.
    EXPECT_EQ(printer->calls,
              (Calls{"fillRect " + high + " " + low + " " + high + " " + low + " 0,0,0"}));
}

}  // namespace
}  // namespace tessaro::testing
