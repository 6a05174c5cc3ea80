// The PDF document over libharu, checked on the files it writes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "Log.h"
#include "PdfTools.h"
#include "pdf/HaruPdfDocument.h"

namespace tessaro::testing {
namespace {

// Drives a PdfDocument over libharu through whole files and reads the results back with outside
// tools such as qpdf, pdffonts, pdfinfo and pdfimages. A test opens a path in its temporary
// folder, begins a page, draws, ends the page and closes, then judges the file, the folder listing
// or the text caught in out and err. Drawing needs that order; the refusal cases show what is
// logged when it is broken. Derived fixtures run one body over pictures, refused calls and failed
// saves. The log is built on the streams and the document on the log, so these members keep their
// declaration order.
class HaruPdf : public ::testing::Test {
public:
    std::ostringstream out, err;
    Log log{out, err};
    std::unique_ptr<PdfDocument> pdf = NewHaruPdfDocument(log);
    TempFolder folder;

    // Opens a file below the test folder the way the runner names it: its folder and the
    // name below it.
    bool open(const std::string& path) {
        const std::string base = folder.path() + "/";
        // The path must begin with the test folder, since its first base.size() characters are
        // dropped unchecked: folder + "/missing/r1.pdf" is passed on as "missing/r1.pdf".
        return pdf->openFile(folder.path(), path.substr(base.size()));
    }
    // Begins a page the way the runner does: 12-point Helvetica-Bold in black.
    void beginPage() {
        pdf->beginPage(612, 792);
        // The font is looked up again for each page, so no handle is carried from one file to the
        // next. The refusal cases also rely on this call to get a font back after they ended a
        // page.
        pdf->setFont(pdf->findFont("Helvetica-Bold", "winansi", 0), 12);
        pdf->setColor("both", "rgb", 0, 0, 0, 0);
    }
    void text(float x, float y, std::string_view words) {
        // Coordinates are in points from the bottom left corner of the page, so a larger y is
        // higher up.
        pdf->setTextPos(x, y);
        pdf->show(words);
    }
    // A picture made by ImageMagick from its own drawing commands.
    std::string picture(const std::string& name, const std::string& convertArguments) {
        const std::string path = folder / name;
        // Only the path is quoted. The arguments go to the shell as they stand, so that one string
        // can hold several of them and must bring its own quotes, as in -draw 'point 1,1'.
        const ToolResult made = RunTool("convert " + convertArguments + " " + Quote(path));
        // An EXPECT, because the ASSERT macros return without a value and cannot stand in a
        // function that returns a string. The path comes back even when convert failed.
        EXPECT_EQ(made.status, 0) << made.output;
        return path;
    }
    void expectGoodFile(const std::string& path) {
        const ToolResult check = QpdfCheck(path);
        EXPECT_EQ(check.status, 0) << check.output;
    }
};

TEST_F(HaruPdf, TextBaselineFontAndPageSize) {
    const std::string path = folder / "r1.pdf";
    ASSERT_TRUE(open(path));
    beginPage();
    text(72, 720, "Glucose");
    pdf->endPage();
    ASSERT_TRUE(pdf->close());
    EXPECT_EQ(err.str(), "");

    expectGoodFile(path);
    const auto words = PdfWords(path);
    const Word* word = FindWord(words, "Glucose");
    // An ASSERT, since the word is dereferenced below. PdfWords measures y downwards from the top
    // edge, so the baseline at 720 on a page 792 high is expected at 792 - 720 = 72.
    ASSERT_NE(word, nullptr);
    // Text at x 1, y 1 inch: the baseline starts at (72, 720), 72 points below the top edge.
    EXPECT_NEAR(word->xMin, 72.0, 0.01);
    EXPECT_LT(word->yMin, 72.0 - 6);  // the capitals rise above the baseline
    EXPECT_GT(word->yMax, 72.0);      // the descent hangs below it
    EXPECT_LT(word->yMax, 72.0 + 4);

    const std::string fonts = RunTool("pdffonts " + Quote(path)).output;
    EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("Type 1"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("WinAnsi"), std::string::npos) << fonts;
    // The three columns are embedded, subset and Unicode map. Helvetica-Bold is one of the
    // standard PDF fonts that a viewer supplies itself, so no font data is expected in the file.
    EXPECT_NE(fonts.find(" no  no  no"), std::string::npos) << "embedded? " << fonts;

    const std::string info = RunTool("pdfinfo " + Quote(path)).output;
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
}

TEST_F(HaruPdf, WindowsLatinBytesComeOutAsTheirCharacters) {
    const std::string path = folder / "latin.pdf";
    ASSERT_TRUE(open(path));
    beginPage();
    // The literal is split after \xB0 and \xB1 because a hex escape takes in every hex digit that
    // follows: "\xB0C" would be read as one escape, and so would "\xB10". The euro sign at \x80
    // tells Windows Latin from ISO Latin-1, which has a control code there.
    text(72, 700,
         "5.4 \xB5mol/L 37.2 \xB0"
         "C \xB1"
         "0.1 caf\xE9 \x80");
    pdf->endPage();
    ASSERT_TRUE(pdf->close());
    expectGoodFile(path);
    // The bytes went in as single-byte Windows Latin and come back from the text extraction as
    // UTF-8, which is how this literal is written.
    EXPECT_NE(PdfText(path).find("5.4 µmol/L 37.2 °C ±0.1 café €"), std::string::npos)
        << PdfText(path);
}

TEST_F(HaruPdf, RotatedTextAndFollowingTextStayReadable) {
    const std::string path = folder / "rotated.pdf";
    ASSERT_TRUE(open(path));
    beginPage();
    // The way the Text command turns text by 90 degrees at (72, 720).
    pdf->setTextPos(72, 720);
    // The turn is about the origin of the page, not about the text position, so the next position
    // must be given in turned coordinates. A point (x, y) there lies at (-y, x) on the page: (720,
    // -72) lands on (72, 720).
    pdf->rotate(90);
    text(720, -72, "Margin");
    // Turns add up, so the opposite one is needed to get upright coordinates back. Without it
    // "Level" would be turned as well and lie elsewhere.
    pdf->rotate(-90);
    text(72, 600, "Level");
    pdf->endPage();
    ASSERT_TRUE(pdf->close());
    expectGoodFile(path);

    const auto words = PdfWords(path);
    const Word* margin = FindWord(words, "Margin");
    const Word* level = FindWord(words, "Level");
    ASSERT_NE(margin, nullptr);
    ASSERT_NE(level, nullptr);
    // Upward text starting at the page point (72, 720): it ends 72 points from the top edge
    // and rises from there, its glyphs left of x 72.
    EXPECT_NEAR(margin->yMax, 72.0, 0.5);
    // The word now runs along y, so its height is the length of six letters; upright 12-point text
    // would be far below 30.
    EXPECT_GT(margin->yMax - margin->yMin, 30.0);
    EXPECT_LT(margin->xMin, 72.0);
    // The baseline is the vertical line x = 72 and the descent lies to its right, so the right
    // edge may pass 72 by a few points.
    EXPECT_NEAR(margin->xMax, 72.0, 4.0);
    // The page coordinates are back to normal afterwards.
    EXPECT_NEAR(level->xMin, 72.0, 0.01);
    EXPECT_LT(level->yMax - level->yMin, 20.0);
}

TEST_F(HaruPdf, ShowContinuesWhereTheLastTextEnded) {
    const std::string path = folder / "continue.pdf";
    ASSERT_TRUE(open(path));
    beginPage();
    text(72, 720, "Sodium");
    // No position is set here, so the text has to go on from the end of "Sodium". The leading
    // space makes the gap by which the extraction sees two words; without it FindWord would look
    // for "140" in vain.
    pdf->show(" 140");
    pdf->endPage();
    ASSERT_TRUE(pdf->close());
    const auto words = PdfWords(path);
    const Word* first = FindWord(words, "Sodium");
    const Word* second = FindWord(words, "140");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_GT(second->xMin, first->xMax);
    // Both words have the same font and size, so equal lower edges mean one common baseline.
    EXPECT_NEAR(second->yMax, first->yMax, 0.01);
}

TEST_F(HaruPdf, OneObjectWritesManyFilesWithFreshFontsAndPictures) {
    const std::string jpeg = picture("logo.jpg", "-size 20x10 xc:red");
    // The same document object serves all three files. Font and picture are fetched anew in each
    // round, because handles are taken only from the file being written.
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        const std::string path = folder / name;
        ASSERT_TRUE(open(path));
        beginPage();
        pdf->setFont(pdf->findFont("Courier", "winansi", 0), 10);
        text(72, 720, name);
        const int image = pdf->openImageFile("jpeg", jpeg);
        // Zero is a valid handle; a failed open gives -1.
        ASSERT_GE(image, 0);
        pdf->placeImage(image, 72, 600, 1);
        // The picture is closed before its page ends and must still be in the finished file, so
        // closing gives up the handle, not what was already placed.
        pdf->closeImage(image);
        pdf->endPage();
        ASSERT_TRUE(pdf->close());
        expectGoodFile(path);
        EXPECT_NE(PdfText(path).find(name), std::string::npos);
        EXPECT_NE(RunTool("pdffonts " + Quote(path)).output.find("Courier"), std::string::npos);
    }
    EXPECT_EQ(err.str(), "");
    // The full listing is compared, so a temporary file left beside the PDFs would fail the test
    // too.
    EXPECT_EQ(FolderEntries(folder.path()),
              (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf", "logo.jpg"}));
}

// Pictures: JPEG goes in as it is, GIF and TIFF as RGB samples; the placed size is the
// pixel size times the scale.
struct PictureCase {
    std::string name;
    std::string type;
    std::string convertArguments;
    std::string encoding;  // as pdfimages -list names it
};
// GoogleTest finds this overload through the type's namespace and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class HaruPdfPictures : public HaruPdf, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(HaruPdfPictures, PlacedAtPixelSizeTimesScale) {
    const PictureCase& c = GetParam();
    const std::string source = picture(c.name, c.convertArguments);
    const std::string path = folder / "pictures.pdf";
    ASSERT_TRUE(open(path));
    beginPage();
    // The parameter has to be accepted silently: err is expected to be empty at the end of the
    // test.
    pdf->setParameter("imagewarning", "true");
    const int image = pdf->openImageFile(c.type, source);
    ASSERT_GE(image, 0) << err.str();
    // getValue takes its argument as a float, so the picture handle is converted. The size is
    // asked for while the picture is open.
    EXPECT_EQ(pdf->getValue("imagewidth", static_cast<float>(image)), 30.0f);
    EXPECT_EQ(pdf->getValue("imageheight", static_cast<float>(image)), 20.0f);
    pdf->placeImage(image, 72, 576, 2.4f);  // 72 x 48 points: 30 pixels per inch
    pdf->closeImage(image);
    pdf->endPage();
    ASSERT_TRUE(pdf->close());
    EXPECT_EQ(err.str(), "");
    expectGoodFile(path);

    const std::string list = RunTool("pdfimages -list " + Quote(path)).output;
    std::istringstream lines(list);
    std::string line;
    // pdfimages prints a row of titles and a dashed rule first; the third line is the first
    // picture, and its absence ends the test.
    std::getline(lines, line);
    std::getline(lines, line);
    ASSERT_TRUE(std::getline(lines, line)) << list;
    std::istringstream row(line);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp, object, id, xppi,
        yppi;
    // The row is read by position, so the columns that are not checked must be read too. "object
    // ID" is one title over two numbers.
    row >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
        object >> id >> xppi >> yppi;
    EXPECT_EQ(width, "30");
    EXPECT_EQ(height, "20");
    EXPECT_EQ(color, "rgb");
    EXPECT_EQ(enc, c.encoding);
    // 30 pixels placed 72 points wide give 30 per inch, and 20 pixels over 48 points give 20 / (48
    // / 72) = 30 as well.
    EXPECT_EQ(xppi, "30");
    EXPECT_EQ(yppi, "30");
}

// The type serves as the test suffix, since GoogleTest allows only letters, digits and underscores
// there and a name such as "p.jpg" has a dot. Two formats must therefore not share a type.
INSTANTIATE_TEST_SUITE_P(
    Formats, HaruPdfPictures,
    ::testing::Values(PictureCase{"p.jpg", "jpeg", "-size 30x20 xc:red", "jpeg"},
                      PictureCase{"p.gif", "gif", "-size 30x20 gradient:red-blue", "image"},
                      PictureCase{"p.tiff", "tiff", "-size 30x20 gradient:red-blue", "image"}),
    [](const auto& info) { return info.param.type; });

// Transparent pixels of GIF and TIFF pictures show white paper; colours keep their order.
TEST_F(HaruPdf, DecodedPicturesKeepColoursAndShowPaperWhereTransparent) {
    const std::string path = folder / "colours.pdf";
    // Fifteen of the sixteen pixels stay transparent and only (1, 1) is painted, so one picture
    // shows both paper and colour.
    const std::string gif = picture("t.gif", "-size 4x4 xc:none -fill blue -draw 'point 1,1'");
    const std::string tiff = picture("t.tiff", "-size 4x4 xc:none -fill lime -draw 'point 1,1'");
    ASSERT_TRUE(open(path));
    beginPage();
    int at = 100;
    for (const auto& [type, file] : {std::pair{"gif", gif}, std::pair{"tiff", tiff}}) {
        const int image = pdf->openImageFile(type, file);
        ASSERT_GE(image, 0) << err.str();
        // The height is raised before it is used: the GIF goes to y 200 and the TIFF to y 300.
        // Each is 4 pixels x 10 = 40 points high, so they do not overlap.
        pdf->placeImage(image, 72, static_cast<float>(at += 100), 10);
    }
    pdf->endPage();
    ASSERT_TRUE(pdf->close());
    // pdfimages numbers its files in the order it meets the pictures, which makes out-000.png the
    // GIF and out-001.png the TIFF.
    ASSERT_EQ(RunTool("pdfimages -png " + Quote(path) + " " + Quote(folder / "out")).status, 0);
    // Cuts the picture down to the one pixel and lets ImageMagick print its channels as whole
    // numbers from 0 to 255, such as "0,0,255" for blue.
    auto pixel = [&](const std::string& png, int x, int y) {
        return RunTool("convert " + Quote(folder / png) +
                       " -format '%[fx:int(255*r)],%[fx:int(255*g)],"
                       "%[fx:int(255*b)]' -crop 1x1+" +
                       std::to_string(x) + "+" + std::to_string(y) + " info:")
            .output;
    };
    EXPECT_EQ(pixel("out-000.png", 0, 0), "255,255,255");
    // Blue also guards the order of the samples: with red and blue exchanged this would read
    // "255,0,0".
    EXPECT_EQ(pixel("out-000.png", 1, 1), "0,0,255");
    EXPECT_EQ(pixel("out-001.png", 0, 0), "255,255,255");
    EXPECT_EQ(pixel("out-001.png", 1, 1), "0,255,0");
}

// Every refusal writes one "PDFlib ..." line, changes nothing else, and the document goes
// on to a good file with the text drawn after it.
struct RefusalCase {
    std::string name;
    // Gets the fixture as well as the document, because a case that ends the page needs the
    // fixture's beginPage to have both a page and a font for the text that follows.
    std::function<void(HaruPdf&, PdfDocument&)> action;  // leaves a page begun
    std::string expectedLine;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class HaruPdfRefusalTest : public HaruPdf, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HaruPdfRefusalTest, LeavesAGoodFile) {
    const RefusalCase& c = GetParam();
    const std::string path = folder / "refused.pdf";
    ASSERT_TRUE(open(path));
    beginPage();
    text(72, 720, "Before");
    // The action runs between two texts. "After" can appear only if the refused call left a page
    // begun and a font set, as show without either is refused.
    c.action(*this, *pdf);
    text(72, 700, "After");
    pdf->endPage();
    ASSERT_TRUE(pdf->close());

    EXPECT_NE(err.str().find(c.expectedLine), std::string::npos) << err.str();
    // rfind with position 0 tests for a prefix. Only the start of the output is checked, so an
    // action may cause more than one line, as long as the first begins with "PDFlib ".
    EXPECT_EQ(err.str().rfind("PDFlib ", 0), 0u) << err.str();
    expectGoodFile(path);
    const std::string words = PdfText(path);
    EXPECT_NE(words.find("Before"), std::string::npos) << words;
    EXPECT_NE(words.find("After"), std::string::npos) << words;
    // Temporary files have names that begin with a dot. The damaged pictures written by some cases
    // stay in the folder and do not count.
    for (const std::string& name : FolderEntries(folder.path()))
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

// Puts the given bytes into the test folder under a picture's name and returns the path. Bytes
// that contain a NUL need a std::string built with an explicit length, since a plain literal ends
// at the first one.
std::string Damaged(HaruPdf& test, const std::string& name, const std::string& bytes) {
    const std::string path = test.folder / name;
    WriteFile(path, bytes);
    return path;
}

// Each entry makes one kind of wrong call on a page that already holds "Before". The expected text
// is searched anywhere in the log, so an entry may give just the telling part of its line.
// TextOverLimit is cut rather than refused: of 70000 bytes 65535 are kept and 4465 dropped.
const RefusalCase kRefusals[] = {
    {"EndPageTwice",
     [](HaruPdf& t, PdfDocument& d) {
         d.endPage();
         d.endPage();
         // The first endPage was in order and only the second is refused, so "After" lands on a
         // second page; the text of all pages is searched.
         t.beginPage();
     },
     "PDFlib runtime error: PDF_end_page: no page is begun"},
    {"BeginPageTwice", [](HaruPdf&, PdfDocument& d) { d.beginPage(612, 792); },
     "PDFlib runtime error: PDF_begin_page: a page is already begun"},
    {"TextPositionWithoutPage",
     [](HaruPdf& t, PdfDocument& d) {
         d.endPage();
         d.setTextPos(1, 1);
         d.show("Lost");
         t.beginPage();
     },
     "PDF_set_text_pos: no page is begun"},
    {"UnknownFace",
     [](HaruPdf&, PdfDocument& d) {
         const int font = d.findFont("Arial-Bold", "winansi", 0);
         EXPECT_EQ(font, -1);
         // The handle is -1 here. The font set by beginPage has to survive this call, or "After"
         // would not be drawn.
         d.setFont(font, 12);
     },
     "PDFlib runtime error: PDF_findfont: font 'Arial-Bold' with encoding 'winansi' not found"},
    {"UnknownEncoding",
     [](HaruPdf&, PdfDocument& d) { EXPECT_EQ(d.findFont("Courier", "ebcdic", 0), -1); },
     "unknown encoding 'ebcdic'"},
    {"FontSizeZero",
     [](HaruPdf&, PdfDocument& d) { d.setFont(d.findFont("Courier", "winansi", 0), 0); },
     "PDFlib value error: PDF_setfont: font size 0 is out of range"},
    {"FontSizeTooLarge",
     [](HaruPdf&, PdfDocument& d) { d.setFont(d.findFont("Courier", "winansi", 0), 1000); },
     "font size 1000 is out of range"},
    {"ZeroLineWidth", [](HaruPdf&, PdfDocument& d) { d.setLineWidth(0); },
     "PDFlib warning: PDF_setlinewidth: line width 0 is not positive"},
    {"NegativeLineWidth", [](HaruPdf&, PdfDocument& d) { d.setLineWidth(-1.44f); },
     "PDFlib warning: PDF_setlinewidth: line width -1.44 is not positive"},
    {"LineWithoutStart", [](HaruPdf&, PdfDocument& d) { d.lineTo(100, 100); },
     "PDF_lineto: no current point"},
    {"StrokeWithoutPath", [](HaruPdf&, PdfDocument& d) { d.stroke(); },
     "PDF_stroke: no path to stroke"},
    {"RotateInsidePath",
     [](HaruPdf&, PdfDocument& d) {
         // PDF allows no change of coordinates between the start of a path and its painting. The
         // refused turn must leave the path usable, so that lineTo and stroke finish it and text
         // is allowed again.
         d.moveTo(10, 10);
         d.rotate(30);
         d.lineTo(50, 50);
         d.stroke();
     },
     "PDF_rotate: not allowed while a path is being built"},
    {"CoordinateNotANumber", [](HaruPdf&, PdfDocument& d) { d.moveTo(NAN, 10); },
     "PDF_moveto: coordinate is not a finite number"},
    {"ColourOutOfRange", [](HaruPdf&, PdfDocument& d) { d.setColor("both", "rgb", 2, 0, 0, 0); },
     "PDF_setcolor: colour value out of range"},
    {"UnknownColourSpace", [](HaruPdf&, PdfDocument& d) { d.setColor("both", "lab", 0, 0, 0, 0); },
     "unknown colour space 'lab'"},
    {"UnknownParameter", [](HaruPdf&, PdfDocument& d) { d.setParameter("compress", "9"); },
     "unknown parameter 'compress'"},
    {"TextOverLimit", [](HaruPdf&, PdfDocument& d) { d.show(std::string(70000, 'x')); },
     "PDFlib warning: PDF_show: text of 70000 bytes cut to 65535"},
    {"ShowWithoutFont",
     [](HaruPdf& t, PdfDocument& d) {
         d.endPage();
         // Begun on the document itself, not through the fixture, so the new page has no font: the
         // one set on the page before does not carry over.
         d.beginPage(612, 792);
         d.show("Lost");
         t.beginPage();
     },
     "PDF_show: no font set"},
    {"JpegThatIsText",
     [](HaruPdf& t, PdfDocument& d) {
         const int image = d.openImageFile("jpeg", Damaged(t, "x.jpg", "<html>not found</html>"));
         EXPECT_EQ(image, -1);
         // The way the Image command goes on with the handle it got.
         EXPECT_EQ(d.getValue("imagewidth", static_cast<float>(image)), 0.0f);
         d.placeImage(image, 72, 72, 1);
         d.closeImage(image);
     },
     "PDFlib warning: PDF_open_image_file: cannot open jpeg picture"},
    {"JpegWithoutFrame",
     [](HaruPdf& t, PdfDocument& d) {
         // The length of 8 is given because the fifth byte is a NUL. The bytes start like a JPEG
         // and end before any frame that would tell the picture's size.
         EXPECT_EQ(d.openImageFile(
                       "jpeg", Damaged(t, "y.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x04xx", 8))),
                   -1);
     },
     "truncated JPEG file"},
    {"TruncatedGif",
     [](HaruPdf& t, PdfDocument& d) {
         // The length of 11 keeps the NUL bytes in. The data has the GIF signature but breaks off
         // inside the header that follows it.
         EXPECT_EQ(d.openImageFile(
                       "gif", Damaged(t, "z.gif", std::string("GIF89a\x1E\x00\x14\x00\xF0", 11))),
                   -1);
     },
     "cannot open gif picture"},
    {"TiffThatIsText",
     [](HaruPdf& t, PdfDocument& d) {
         EXPECT_EQ(d.openImageFile("tiff", Damaged(t, "w.tiff", "II*\x00garbage")), -1);
     },
     "cannot open tiff picture"},
    {"MissingPicture",
     [](HaruPdf& t, PdfDocument& d) {
         EXPECT_EQ(d.openImageFile("gif", t.folder / "none.gif"), -1);
     },
     "cannot open gif picture"},
    {"UnsupportedPictureType",
     [](HaruPdf& t, PdfDocument& d) { EXPECT_EQ(d.openImageFile("bmp", t.folder / "a.bmp"), -1); },
     "unsupported image type"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HaruPdfRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

TEST_F(HaruPdf, ClosingADocumentWithoutPagesWritesNothing) {
    const std::string path = folder / "empty.pdf";
    ASSERT_TRUE(open(path));
    // An empty document counts as a failed close: it returns false, logs a line and takes its
    // temporary file away, as the empty listing below shows.
    EXPECT_FALSE(pdf->close());
    EXPECT_NE(
        err.str().find(
            "PDFlib runtime error: PDF_close: the document has no pages, no file written for '" +
            path + "'"),
        std::string::npos)
        << err.str();
    EXPECT_TRUE(FolderEntries(folder.path()).empty());
    // The object goes on to the next file.
    ASSERT_TRUE(open(path));
    beginPage();
    text(72, 720, "Next");
    pdf->endPage();
    EXPECT_TRUE(pdf->close());
    expectGoodFile(path);
}

// Goes through three ways a target can be impossible: its folder does not exist, its folder is a
// plain file, or its own name belongs to a folder. All must show at open, before anything is
// drawn.
TEST_F(HaruPdf, FileThatCannotBeCreatedIsRefusedAtOpen) {
    WriteFile(folder / "plain", "x");
    std::filesystem::create_directory(folder / "taken.pdf");
    for (const std::string& path :
         {folder / "missing/r1.pdf", folder / "plain/r1.pdf", folder / "taken.pdf"}) {
        // Empties the log so that each round is judged on its own line; the prefix test would
        // otherwise see the first round's text.
        err.str("");
        EXPECT_FALSE(open(path)) << path;
        EXPECT_EQ(err.str().rfind("PDFlib I/O error: PDF_open_file: ", 0), 0u) << err.str();
        EXPECT_NE(err.str().find(path), std::string::npos) << err.str();
        // No document is open: drawing is refused, not done.
        pdf->beginPage(612, 792);
        EXPECT_NE(err.str().find("PDF_begin_page: no PDF document is open"), std::string::npos);
    }
    EXPECT_EQ(FolderEntries(folder.path()), (std::vector<std::string>{"plain", "taken.pdf"}));
}

// One PDF file holds at most kMaxPdfPages pages. The pages after them are left out with one
// line, and the file keeps the ones before instead of being lost whole.
TEST_F(HaruPdf, PagesBeyondTheLimitAreLeftOutAndTheFileIsKept) {
    const std::string path = folder / "long.pdf";
    ASSERT_TRUE(open(path));
    // Three pages too many, so a message given for each one left out would appear three times. The
    // calls for those pages must stay silent on err as well.
    for (unsigned page = 0; page < kMaxPdfPages + 3; ++page) {
        pdf->beginPage(612, 792);
        pdf->endPage();
    }
    EXPECT_TRUE(pdf->close()) << err.str();
    // First and last match are the same when the text occurs once, but also when it does not occur
    // at all; the next check rules that out.
    EXPECT_EQ(out.str().find("has reached"), out.str().rfind("has reached"))
        << "said more than once";
    EXPECT_NE(out.str().find("PDF file " + path +
                             " has reached 32767 pages, the most a PDF file can hold: "
                             "the pages after them are left out of it...\n"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(err.str(), "");
    const ToolResult info = RunTool("pdfinfo " + Quote(path));
    const size_t pages = info.output.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info.output;
    // Skips the six characters of "Pages:"; atoi passes over the blanks before the number.
    EXPECT_EQ(std::atoi(info.output.c_str() + pages + 6), 32767) << info.output;
}

TEST_F(HaruPdf, AbandonedDocumentLeavesNoFile) {
    const std::string path = folder / "dropped.pdf";
    ASSERT_TRUE(open(path));
    // The temporary file exists beside the target from the start.
    ASSERT_EQ(FolderEntries(folder.path()).size(), 1u);
    EXPECT_EQ(FolderEntries(folder.path())[0].rfind(".dropped.pdf.", 0), 0u);
    beginPage();
    text(72, 720, "Half");
    pdf->abandon();
    EXPECT_TRUE(FolderEntries(folder.path()).empty());

    // A document still open when the object goes is dropped the same way.
    ASSERT_TRUE(open(path));
    beginPage();
    // Destroys the document and leaves the pointer null, so nothing may use pdf after this in the
    // test.
    pdf.reset();
    EXPECT_TRUE(FolderEntries(folder.path()).empty());
}

// A save that fails leaves nothing under the final name and no temporary file.
struct FailedSaveCase {
    std::string name;
    std::function<void(HaruPdf&, const std::string& path)> spoil;  // between open and close
    // Undoes what spoil changed outside the test folder. It is empty for the cases that touch only
    // files.
    std::function<void()> restore;
};
void PrintTo(const FailedSaveCase& c, std::ostream* os) { *os << c.name; }

class HaruPdfFailedSave : public HaruPdf, public ::testing::WithParamInterface<FailedSaveCase> {};

// Opens normally, spoils the surroundings and then expects close to fail. The reports subfolder
// gives one case a folder to delete without losing the test folder itself. The numbers in the text
// are scattered, for example 13 * 7919 % 100003 = 2944, so that the lines differ widely.
TEST_P(HaruPdfFailedSave, LeavesNoFile) {
    const FailedSaveCase& c = GetParam();
    const std::string sub = folder / "reports";
    std::filesystem::create_directory(sub);
    const std::string path = sub + "/r1.pdf";
    ASSERT_TRUE(open(path));
    beginPage();
    // Enough text that the file cannot be written in one small piece.
    for (int line = 0; line < 600; ++line)
        text(36, 780 - line,
             "Line " + std::to_string(line * 7919 % 100003) + " " + std::to_string(line));
    pdf->endPage();
    c.spoil(*this, path);
    // The result is kept and checked only after restore, because a lowered file size limit holds
    // for the whole process and would also hit test output sent to a file.
    const bool closed = pdf->close();
    if (c.restore) c.restore();
    EXPECT_FALSE(closed);
    EXPECT_NE(err.str().find("PDFlib "), std::string::npos);
    EXPECT_NE(err.str().find("no file written for '" + path + "'"), std::string::npos) << err.str();
    if (std::filesystem::exists(sub)) {
        for (const std::string& name : FolderEntries(sub)) {
            EXPECT_NE(name[0], '.') << "temporary file left: " << name;
            // In one case a folder sits under the final name and rightly stays, so the check is
            // for a regular file and not for an empty listing.
            EXPECT_FALSE(std::filesystem::is_regular_file(sub + "/" + name)) << name;
        }
    }
}

// Shared by the two functions of the DiskLimitReached case: spoil stores the limit here and
// restore puts it back, so restore must not run first.
rlimit savedFileSize{};

INSTANTIATE_TEST_SUITE_P(
    Cases, HaruPdfFailedSave,
    ::testing::Values(FailedSaveCase{"FolderRemoved",
                                     [](HaruPdf&, const std::string& path) {
                                         std::filesystem::remove_all(
                                             std::filesystem::path(path).parent_path());
                                     },
                                     nullptr},
                      FailedSaveCase{"FinalNameTakenByFolder",
                                     [](HaruPdf&, const std::string& path) {
                                         // The name was free at open, so opening succeeded; only
                                         // the move to the final name at close can meet this
                                         // folder.
                                         std::filesystem::create_directory(path);
                                     },
                                     nullptr},
                      FailedSaveCase{"DiskLimitReached",
                                     [](HaruPdf&, const std::string&) {
                                         // Writes past 4 KB fail as on a full disk.
                                         ::signal(SIGXFSZ, SIG_IGN);
                                         ::getrlimit(RLIMIT_FSIZE, &savedFileSize);
                                         // Copies the present limits and lowers only the soft one.
                                         // The hard limit stays, so an ordinary process may raise
                                         // the soft one again. SIGXFSZ is ignored because its
                                         // default action would end the test run instead of
                                         // letting the write fail.
                                         rlimit small = savedFileSize;
                                         small.rlim_cur = 4096;
                                         ::setrlimit(RLIMIT_FSIZE, &small);
                                     },
                                     [] {
                                         ::setrlimit(RLIMIT_FSIZE, &savedFileSize);
                                         ::signal(SIGXFSZ, SIG_DFL);
                                     }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaro::testing
