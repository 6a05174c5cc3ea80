// The real printer device: pages drawn with cairo into print-to-file PDFs, checked with
// real PDF tools (qpdf, pdftotext -bbox, pdffonts, pdftoppm), and real jobs on a private
// print scheduler.

#include <cups/cups.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

#include "../files/FilesTestSupport.h"
#include "CupsFixture.h"
#include "RunTool.h"
#include "TestFiles.h"
#include "Log.h"
#include "commands/ReportContext.h"
#include "commands/Dispatch.h"
#include "render/CupsJob.h"
#include "render/CupsPrinter.h"
#include "render/FontCache.h"
#include "render/FontEncoding.h"
#include "render/PrintServerSession.h"

// Every fsync of this test program passes through here on its way to the system, so that a
// test can see which files were synced and under which name they stood at that moment.
namespace {
// Drives the printer device as a report does (open, start page, draw, end page, end document) and
// judges it by what comes out. The print-to-file tests read the finished PDF back with
// command-line tools, whose text output the helpers turn into words, pixels and page facts. The
// scheduler tests submit real jobs and compare the received bytes and attributes. Distances are
// device units at 600 per inch, while the PDF tools answer in points, so 600 units are 72 points.
// This mutex guards syncedFiles, which the fsync below fills and one test clears and reads.
std::mutex syncedMutex;
// Paths in the order of their syncs. The list grows through the whole program run, so a test has
// to clear it before the step it wants to watch.
std::vector<std::string> syncedFiles;
}  // namespace

// A definition in the program itself is found before the C library's, and C linkage gives it the
// name the callers look up. It has to keep the behaviour of the real call, since all other tests
// sync through it as well.
extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    // RTLD_NEXT finds the next definition after this one; calling fsync by name would call this
    // function again without end. The static makes the lookup happen once, even with several
    // threads.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    char link[64];
    char target[4096];
    // The link in /proc/self/fd leads to the name the open file has right now, which is what shows
    // whether a rename has already happened.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminating zero and returns the length instead, so the string below is
    // built from that length. If it fails, nothing is recorded but the file is still synced.
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length > 0) {
        // The lock ends with this block, so it is not held during the real sync, which may take
        // long.
        std::lock_guard lock(syncedMutex);
        syncedFiles.emplace_back(target, static_cast<size_t>(length));
    }
    return real(fd);
}

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

// Coordinates are in points with y growing downward, so yMin is the upper edge of the box.
struct Word {
    std::string text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// The value of attribute name="..." in a tag.
double Attribute(const std::string& tag, const std::string& name) {
    // The key includes the equals sign and the opening quote, so the number starts right behind it
    // and atof stops at the closing quote.
    const std::string key = name + "=\"";
    size_t at = tag.find(key);
    // A missing attribute gives a value far off any page, so a comparison with a real position
    // fails instead of matching 0 by chance.
    return at == std::string::npos ? -1e9 : std::atof(tag.c_str() + at + key.size());
}

// The words of page 1 with their boxes in points from the top left corner.
std::vector<Word> WordsOf(const std::string& pdf) {
    std::vector<Word> words;
    const std::string html =
        RunTool("pdftotext -f 1 -l 1 -bbox '" + pdf + "' -", ToolErrors::Discarded).output;
    // Each step looks for the next opening tag after the current one. Output that breaks off
    // inside a word ends the loop and keeps the words before it. Character entities in the text
    // are not decoded.
    for (size_t at = html.find("<word "); at != std::string::npos;
         at = html.find("<word ", at + 1)) {
        const size_t close = html.find('>', at);
        const size_t end = html.find("</word>", at);
        if (close == std::string::npos || end == std::string::npos) break;
        const std::string tag = html.substr(at, close - at);
        words.push_back({html.substr(close + 1, end - close - 1), Attribute(tag, "xMin"),
                         Attribute(tag, "yMin"), Attribute(tag, "xMax"), Attribute(tag, "yMax")});
    }
    return words;
}

// A piece of page 1 rendered at 600 dpi: one pixel per device unit. cairo stores
// coordinates in 1/256 point, so an edge may lie up to 1/60 of a unit off the unit
// boundary; with smoothing such a sliver only tints the neighbouring pixel, and Near()
// ignores the tint while a whole unit too many or too few still shows.
struct Raster {
    // left and top are where the piece lies on the page, so at() takes page coordinates. rgb holds
    // three bytes a pixel, row after row from the top, without padding.
    int left = 0, top = 0, width = 0, height = 0;
    std::string rgb;
    Rgb at(int x, int y) const {
        if (x < left || y < top || x >= left + width || y >= top + height) return {1, 2, 3};
        // In a piece that starts at 580,580 and is 1440 wide, the page pixel 600,624 lies in row
        // 44, column 20: (44 * 1440 + 20) * 3 = byte 190140. The cast makes the product a size_t,
        // so a large piece cannot overflow an int.
        size_t i = (static_cast<size_t>(y - top) * width + (x - left)) * 3;
        return {static_cast<uint8_t>(rgb[i]), static_cast<uint8_t>(rgb[i + 1]),
                static_cast<uint8_t>(rgb[i + 2])};
    }
};

// Without an output name pdftoppm writes the picture to its standard output as a binary PPM: a
// short text header, then the pixels. Width and height are taken from that header and not from the
// request. On any failure the result is an empty Raster, so callers check its width first.
Raster Render(const std::string& pdf, int left, int top, int width, int height) {
    Raster raster{left, top, 0, 0, {}};
    std::ostringstream command;
    command << "pdftoppm -f 1 -l 1 -r 600 -x " << left << " -y " << top << " -W " << width << " -H "
            << height << " '" << pdf << "'";
    const std::string ppm = RunTool(command.str(), ToolErrors::Discarded).output;
    std::istringstream in(ppm);
    std::string magic;
    int maxValue = 0;
    in >> magic >> raster.width >> raster.height >> maxValue;
    // Exactly one blank separates the header from the pixels. Skipping all white space here could
    // swallow pixel bytes that happen to have such values.
    in.get();
    if (magic != "P6" || maxValue != 255) return {};
    raster.rgb = ppm.substr(static_cast<size_t>(in.tellg()));
    // Refusing short data keeps the index computed in at() inside the string.
    if (raster.rgb.size() < static_cast<size_t>(raster.width) * raster.height * 3) return {};
    return raster;
}

// The text after "key:" on its line of pdfinfo's answer, without the leading blanks.
std::string PdfInfo(const std::string& pdf, const std::string& key) {
    // Takes the first place where the key and its colon occur, then the rest of that line. A line
    // "Pages:   2" gives "2", and a missing key gives an empty string.
    const std::string info = RunTool("pdfinfo '" + pdf + "'", ToolErrors::Discarded).output;
    size_t at = info.find(key + ":");
    if (at == std::string::npos) return "";
    at = info.find_first_not_of(' ', at + key.size() + 1);
    return info.substr(at, info.find('\n', at) - at);
}

// "612 x 792" for a US Letter page.
std::string PageSize(const std::string& pdf) {
    // pdfinfo writes the size as "612 x 792 pts" and may add a paper name, so the answer is cut at
    // the unit.
    const std::string size = PdfInfo(pdf, "Page size");
    return size.substr(0, size.find(" pts"));
}

// An unreadable file gives an empty answer and so 0 pages.
int PageCount(const std::string& pdf) { return std::atoi(PdfInfo(pdf, "Pages").c_str()); }

// qpdf --check exits 0 only for a file without errors and without warnings.
int QpdfCheck(const std::string& pdf) {
    return RunTool("qpdf --check '" + pdf + "'", ToolErrors::Discarded).status;
}

std::string Describe(Rgb c) {
    return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
           std::to_string(c.blue) + ")";
}

// Compares channel by channel with a tolerance of 48. A sliver of 1/60 unit shifts a channel by
// about 255 / 60 = 4 and is ignored, while kGrey and kWhite differ by 55 and stay distinct.
bool Near(Rgb actual, Rgb expected) {
    auto close = [](int a, int b) { return std::abs(a - b) <= 48; };
    return close(actual.red, expected.red) && close(actual.green, expected.green) &&
           close(actual.blue, expected.blue);
}

// The macro ends in an open stream, so a caller can add its own text. On failure its arguments are
// evaluated again for the message, so they should have no side effects.
#define EXPECT_COLOUR(actual, expected) \
    EXPECT_PRED2(Near, actual, expected) << Describe(actual) << " instead of " << Describe(expected)

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGrey{200, 200, 200};

// One print-to-file document in a fresh folder.
class PrintToFileTest : public ::testing::Test {
protected:
    void SetUp() override { output = folder + "/printed.pdf"; }

    // With an output file set, the printer name needs no print server behind it. A null result
    // means the device could not be opened, and the reason then stands in logged.
    std::unique_ptr<PrinterDevice> open(bool namedByServer = false) {
        PrintJobRequest request;
        request.printerName = "no such printer is needed";
        request.outputFile = output;
        request.outputNamedByServer = namedByServer;
        Result<std::unique_ptr<PrinterDevice>> device = OpenCupsPrinter(request, log);
        return device ? std::move(*device) : nullptr;
    }

    // Draws with a fresh device on one page and finishes the document.
    template <typename Draw>
    void printOnePage(Draw draw) {
        // A failed assertion leaves this helper but not the calling test. Repeated calls in one
        // test write to the same output name, so a test has to examine each document before it
        // prints the next.
        auto device = open();
        ASSERT_TRUE(device);
        device->startPage();
        draw(*device);
        device->endPage();
        device->endDoc();
        ASSERT_TRUE(fs::exists(output)) << logged.str();
    }

    std::vector<std::string> filesInFolder() const {
        const std::set<std::string> names = ListFolder(folder);
        return {names.begin(), names.end()};
    }

    // The order of these members matters: folder is read from temp, and log is built on the two
    // streams, so each has to be declared after what it uses.
    TempFolder temp{"vastrel-print"};
    const std::string folder = temp.path();
    std::string output;
    std::ostringstream logged;
    std::ostringstream errors;
    Log log{logged, errors};
};

// Two pages are drawn with an extra endPage after each, and the file must still have two pages.
// The final name is looked for after each page, while the document is open, and must not exist
// before endDoc.
TEST_F(PrintToFileTest, WritesAValidLetterPdfUnderItsNameOnlyAtEndDoc) {
    auto device = open();
    ASSERT_TRUE(device) << logged.str();
    EXPECT_EQ(device->dpiX(), 600);
    EXPECT_EQ(device->dpiY(), 600);
    for (int page = 0; page < 2; ++page) {
        device->startPage();
        device->textOut(600, 560, "Page");
        device->endPage();
        // A second end of page without a started page makes no page.
        device->endPage();
        EXPECT_FALSE(fs::exists(output)) << "a half-written document carries the final name";
    }
    device->endDoc();
    // The complete list is compared, so a temporary file left beside the output would show.
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"printed.pdf"});
    EXPECT_EQ(QpdfCheck(output), 0);
    EXPECT_EQ(PageSize(output), "612 x 792");
    EXPECT_EQ(PageCount(output), 2);
    // The mode comes from the umask, so this expects to run under one that leaves others the right
    // to read.
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::others_read, fs::perms::others_read);
}

// cairo keeps a page's drawings until the page ends: a page past its bound keeps what it
// holds, says so once and leaves the rest out; the next page starts afresh.
TEST_F(PrintToFileTest, PagePastItsMemoryBoundIsCutAndTheNextPageStartsAfresh) {
    PrintJobRequest request;
    request.outputFile = output;
    // 1 << 20 bytes is the 1 MB that the message checked below names.
    request.maxPageBytes = 1 << 20;
    Result<std::unique_ptr<PrinterDevice>> opened = OpenCupsPrinter(request, log);
    ASSERT_TRUE(opened) << logged.str();
    PrinterDevice& device = **opened;
    // Enough text and rectangles to pass the bound by far. The lines start between 600 and 5599
    // units down, which keeps them on a page 6600 units high, so text that is missing was cut by
    // the bound and not by the paper.
    constexpr int kLines = 20000;
    device.startPage();
    for (int i = 0; i < kLines; ++i) {
        device.textOut(600, 600 + i % 5000, "Line");
        device.fillRect(0, 0, 10, 10, Rgb{1, 2, 3});
    }
    device.endPage();
    device.startPage();
    device.textOut(600, 600, "Next");
    device.endPage();
    device.endDoc();
    EXPECT_EQ(PageCount(output), 2);
    // Thousands of calls follow the one that reaches the bound, yet the message may appear only
    // once.
    EXPECT_EQ(CountOccurrences(logged.str(), " MB (maxPageMB): the rest of the page is left out"),
              1)
        << logged.str();
    EXPECT_NE(logged.str().find("Page 1 of the printed document holds more than 1 MB"),
              std::string::npos);
    // The page keeps its first lines (which pdftotext joins into fewer words).
    const size_t kept = WordsOf(output).size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, static_cast<size_t>(kLines));
    // WordsOf() reads page 1, so the second page is fetched here by itself.
    EXPECT_NE(RunTool("pdftotext -f 2 -l 2 '" + output + "' -", ToolErrors::Discarded)
                  .output.find("Next"),
              std::string::npos);
}

// The device is destroyed with one finished page and another still open. The empty folder shows
// that neither the final file nor a temporary one stays behind.
TEST_F(PrintToFileTest, DeviceDestroyedWithoutEndDocLeavesNoFile) {
    auto device = open();
    ASSERT_TRUE(device);
    device->startPage();
    device->textOut(600, 560, "never finished");
    device->endPage();
    device->startPage();
    device.reset();
    EXPECT_TRUE(filesInFolder().empty());
}

TEST_F(PrintToFileTest, OutputFileThatCannotBeCreatedGivesNoDevice) {
    // A missing parent folder makes the creation fail for root as well, which a folder without
    // write permission would not.
    output = folder + "/missing-folder/printed.pdf";
    EXPECT_FALSE(open());
    EXPECT_NE(logged.str().find("Cannot create the print file " + output), std::string::npos)
        << logged.str();
}

// Like every other output, the print file gets the mode the umask leaves.
TEST_F(PrintToFileTest, PrintFileFollowsTheUmask) {
    // The umask belongs to the whole process, so it is put back right after opening, before any
    // assertion can leave the test. The mode must therefore be settled when the file is opened,
    // not when it is finished.
    const mode_t previous = ::umask(077);
    auto device = open();
    ::umask(previous);
    ASSERT_TRUE(device) << logged.str();
    device->startPage();
    device->textOut(600, 560, "private");
    device->endPage();
    EXPECT_EQ(device->endDoc(), 1);
    struct stat info {};
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    // A file created with mode 0666 under umask 077 keeps 0600. The mask 0777 drops the bits for
    // the file type.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The print file reaches the disk before it takes its name, like every other output.
TEST_F(PrintToFileTest, PrintFileIsSyncedBeforeItTakesItsName) {
    auto device = open();
    ASSERT_TRUE(device) << logged.str();
    device->startPage();
    device->textOut(600, 560, "durable");
    device->endPage();
    {
        // Clearing the list here makes just the syncs of endDoc count. The block has to close
        // before endDoc runs: its fsync takes the same mutex, which is not recursive, and would
        // wait forever.
        std::lock_guard lock(syncedMutex);
        syncedFiles.clear();
    }
    EXPECT_EQ(device->endDoc(), 1);
    // Held until the test returns. Being declared after the device, the lock is released before
    // the device is destroyed, so a sync in the destructor could not block on it.
    std::lock_guard lock(syncedMutex);
    // Synced while it still stood under its temporary name beside the output file.
    const auto temporary =
        std::find_if(syncedFiles.begin(), syncedFiles.end(),
                     [&](const std::string& name) { return name.rfind(output + ".", 0) == 0; });
    // The search accepts a name that starts with the output path and a dot, so a sync under the
    // final name itself does not satisfy it.
    EXPECT_NE(temporary, syncedFiles.end()) << ::testing::PrintToString(syncedFiles);
}

// A print file named by the server is opened beneath the current folder through no symbolic
// link; the output file of the run description may go through one (the site's choice).
TEST_F(PrintToFileTest, ServerNamedPrintFileThroughALinkIsRefused) {
    // The link work/sub leads to the folder outside, so from within work the name sub/p.pdf means
    // outside/p.pdf.
    const std::string outside = folder + "/outside";
    fs::create_directories(folder + "/work");
    fs::create_directory(outside);
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/work/sub").c_str()), 0);
    CurrentFolder inWork(folder + "/work");
    output = "sub/p.pdf";
    EXPECT_FALSE(open(true));
    EXPECT_NE(logged.str().find(
                  "Cannot create the print file sub/p.pdf: the path leads through a symbolic link"),
              std::string::npos)
        << logged.str();
    // The refusal must come before anything is created behind the link.
    EXPECT_TRUE(fs::is_empty(outside));

    // The same relative name now counts as the site's own choice, so the link is followed.
    auto device = open(false);
    // The current folder changes back while the document is still open. The file must nevertheless
    // end up in outside, so finishing may not depend on resolving the relative name again.
    inWork.restore();
    ASSERT_TRUE(device) << logged.str();
    device->startPage();
    device->endPage();
    EXPECT_EQ(device->endDoc(), 1);
    EXPECT_TRUE(fs::exists(outside + "/p.pdf"));
}

// On a full disk the print file is never written: the failure is said once for the
// document, and none of its pages counts as printed.
TEST_F(PrintToFileTest, FullDiskCountsNoPageAndSaysSoOnce) {
    FullFolder full(folder + "/full");
    if (!full.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::ostringstream runOut, runErr;
    Log runLog(runOut, runErr);
    // This test goes through the report commands instead of the device, because the count of
    // printed pages is kept by the ReportContext.
    RunDevices platform;
    platform.openPrinter = OpenCupsPrinter;
    RunOptions options;
    options.outputFileName = folder + "/full/report.pdf";
    options.printerName = "Office";
    ReportContext context(runLog, std::move(platform), options);
    DispatchCommand(context, "openPrinter");
    // A long document gives the failure many occasions to be reported again, and the check below
    // allows a single report.
    for (int page = 0; page < 300; ++page) {
        DispatchCommand(context, "Text^Page " + std::to_string(page) + " of a long report^1^1");
        DispatchCommand(context, "PageBreak");
    }
    DispatchCommand(context, "closePrinter");
    EXPECT_EQ(context.counters().pagesPrinted, 0u);
    // Both streams are joined, so the counts hold whichever of them the message goes to.
    const std::string text = runOut.str() + runErr.str();
    EXPECT_EQ(CountOccurrences(text, "could not be written"), 1) << text;
    EXPECT_EQ(CountOccurrences(text, "Printer error"), 0) << text;
    // The folder holds just the file that fills it, so no partial print file may remain.
    EXPECT_EQ(ListFolder(folder + "/full"), std::set<std::string>{"filler"});
}

// The TextOut point is the top left corner of the character cell, whose height is the
// font height: pdftotext's word box spans the cell (the Liberation faces' ascent and
// descent equal their cell metrics). 600 device units are 72 points.
TEST_F(PrintToFileTest, TextCellTopLeftIsTheTextOutPoint) {
    struct Case {
        const char* face;
        int weight;
        int height;
        int escapement;
        double xMin, yMin, xMax, yMax;  // the expected box where it is pinned, in points
    };
    // The point 600,560 is 72 points from the left and 560 * 72 / 600 = 67.2 points from the top.
    // A height of 80 units is 9.6 points and one of 120 is 14.4. The value -1 marks an edge that
    // depends on the width of the text and is not checked.
    const Case cases[] = {
        {"Arial", 400, 80, 0, 72, 67.2, -1, 67.2 + 9.6},
        {"Times New Roman", 700, 80, 0, 72, 67.2, -1, 67.2 + 9.6},
        {"Courier New", 400, 120, 0, 72, 67.2, -1, 67.2 + 14.4},
        // Turned a quarter counterclockwise around the TextOut point: the text runs up from
        // it and the cell lies to its right.
        {"Arial", 400, 80, 900, 72, -1, 72 + 9.6, 67.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.face) + " " + std::to_string(c.height) + " " +
                     std::to_string(c.escapement));
        // The escapement counts tenths of a degree, so 900 is a quarter turn.
        printOnePage([&](PrinterDevice& device) {
            FontSpec font;
            font.face = c.face;
            font.weight = c.weight;
            font.height = c.height;
            font.escapement = c.escapement;
            device.selectFont(font);
            EXPECT_EQ(device.fontHeight(), c.height);
            device.textOut(600, 560, "Hxg");
        });
        auto words = WordsOf(output);
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].text, "Hxg");
        auto expectNear = [](double actual, double expected, const char* what) {
            // Negative numbers stand for edges that are not pinned; the tolerance of 0.05 point is
            // less than half a device unit (0.12 point).
            if (expected >= 0) {
                EXPECT_NEAR(actual, expected, 0.05) << what;
            }
        };
        expectNear(words[0].xMin, c.xMin, "xMin");
        expectNear(words[0].yMin, c.yMin, "yMin");
        expectNear(words[0].xMax, c.xMax, "xMax");
        expectNear(words[0].yMax, c.yMax, "yMax");
        if (c.escapement) {
            // The turned text has its lower end at the TextOut point, so its upper end must lie at
            // least 10 points higher. Text that was not turned, or turned the other way, would
            // fail here.
            EXPECT_LT(words[0].yMin, c.yMax - 10) << "the text runs upward";
        }
    }
}

TEST_F(PrintToFileTest, DefaultFontIsATwelvePointCell) {
    // No font is selected, so this pins the font a new device starts with: 96 units, which at 600
    // per inch are 96 * 72 / 600 = 11.52 points.
    printOnePage([](PrinterDevice& device) {
        EXPECT_EQ(device.fontHeight(), 96);
        device.textOut(600, 600, "Default");
    });
    auto words = WordsOf(output);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_NEAR(words[0].yMin, 72, 0.05);
    EXPECT_NEAR(words[0].yMax - words[0].yMin, 96 * 72.0 / 600, 0.05);
}

TEST_F(PrintToFileTest, FacesResolveToMetricCompatibleFontsOrTheClosestMatch) {
    struct Case {
        const char* face;
        int weight;
        const char* embedded;  // part of the embedded font's name
    };
    // The names are searched as parts, since pdffonts may put a subset tag in front of a font's
    // name. The empty string is found in any answer, so the last case checks just that the text
    // prints in its place.
    const Case cases[] = {
        {"Arial", 400, "LiberationSans"},
        {"Arial", 700, "LiberationSans-Bold"},
        {"Times New Roman", 400, "LiberationSerif"},
        {"Courier New", 700, "LiberationMono-Bold"},
        {"No Such Face At All", 400, ""},  // anything, as long as the text prints
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        printOnePage([&](PrinterDevice& device) {
            // The values are height, escapement, weight and face, in that order.
            device.selectFont({80, 0, c.weight, c.face});
            device.textOut(600, 560, "Sodium");
        });
        auto words = WordsOf(output);
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].text, "Sodium");
        EXPECT_NEAR(words[0].yMin, 67.2, 0.05);
        const std::string fonts =
            RunTool("pdffonts '" + output + "'", ToolErrors::Discarded).output;
        EXPECT_NE(fonts.find(c.embedded), std::string::npos) << fonts;
    }
    // The cache is also asked directly, because a fallback must be a usable face with a family
    // name and not an empty entry.
    FontCache cache;
    const FontFace& fallback = cache.find("No Such Face At All", 400);
    EXPECT_TRUE(fallback.face);
    EXPECT_FALSE(fallback.family.empty());
}

TEST(FontEncodingTest, Windows1252BytesBecomeTheirCharacters) {
    struct Case {
        const char* bytes;
        const char* utf8;
    };
    // Literals are split where a hex escape is followed by a letter such as C, which is itself a
    // hex digit and would be read as part of the escape. The byte 80 becomes U+20AC, three bytes
    // in UTF-8, while B5 keeps its number as U+00B5 and takes two.
    const Case cases[] = {
        {"A", "A"},
        {"\xb5mol/L", "\xc2\xb5mol/L"},
        {"37\xb0"
         "C",
         "37\xc2\xb0"
         "C"},
        {"\xb1\xe9", "\xc2\xb1\xc3\xa9"},
        {"\x80", "\xe2\x82\xac"},
        {"\x82\x93\x94\x95\x96\x97\x99",
         "\xe2\x80\x9a\xe2\x80\x9c\xe2\x80\x9d\xe2\x80\xa2\xe2\x80\x93\xe2\x80\x94\xe2\x84\xa2"},
        {"\x9f\xff", "\xc5\xb8\xc3\xbf"},
        {"\x81\x8d", "\xc2\x81\xc2\x8d"},  // unassigned: the control characters of that number
    };
    for (const Case& c : cases) EXPECT_EQ(Windows1252ToUtf8(c.bytes), c.utf8) << c.bytes;
}

TEST_F(PrintToFileTest, LabCharactersPrintAsTheirCharacters) {
    // The device is given Windows-1252 bytes, while the expected text below is UTF-8, so this
    // source file has to stay saved as UTF-8.
    printOnePage([](PrinterDevice& device) {
        device.textOut(600, 560,
                       "\xb5mol/L 37\xb0"
                       "C \xb1"
                       "0.5 caf\xe9 \x80 \x93x\x94 \x96 \x99");
    });
    const std::string text = RunTool("pdftotext '" + output + "' -", ToolErrors::Discarded).output;
    // A search instead of a comparison, because pdftotext adds line and page ends after the text.
    EXPECT_NE(text.find("µmol/L 37°C ±0.5 café € “x” – ™"), std::string::npos) << text;
}

// Probes of single device units (pixels at 600 dpi) around the edges of each shape.
TEST_F(PrintToFileTest, ShapesCoverTheirDeviceUnits) {
    printOnePage([](PrinterDevice& device) {
        // Rectangles include their left and top edge and leave out the right and bottom one, so
        // this fill covers columns 600 to 1799 and rows 624 to 923.
        device.fillRect(600, 624, 1800, 924, kRed);
        // Given bottom-up, the same band.
        device.fillRect(600, 1100, 1800, 1000, kBlue);
        // The two 150s are the full width and height of the corner ellipse, so its radii are 75
        // and the top left corner is centred on 675,1275.
        device.roundRect(600, 1200, 1800, 1500, 150, 150, kGrey);
        // A wide line is centred on its coordinate: 6 units around row 1700 are rows 1697 to 1702.
        device.drawLine(600, 1700, 1800, 1700, 6, kBlue);
        // Width 0 still draws a line one unit thick, and like the vertical line below it leaves
        // out its end point.
        device.drawLine(600, 1800, 1800, 1800, 0, kBlack);
        device.drawLine(2000, 600, 2000, 1000, 1, kBlack);
    });
    ASSERT_EQ(QpdfCheck(output), 0);
    // The piece covers columns 580 to 2019 and rows 580 to 1839, which takes in each shape and
    // each probe around it.
    Raster page = Render(output, 580, 580, 1440, 1260);
    ASSERT_GT(page.width, 0);
    struct Probe {
        int x, y;
        Rgb expected;
        const char* what;
    };
    // The probes come in pairs on both sides of an edge, so a shape one unit too large or too
    // small fails. For the corner, 605,1205 is about 99 units from the centre 675,1275 and outside
    // the radius of 75, while 640,1240 is about 49 units away and inside.
    const Probe probes[] = {
        {600, 624, kRed, "fill: top left unit"},
        {1799, 923, kRed, "fill: last unit inside"},
        {599, 700, kWhite, "fill: left of it"},
        {1800, 700, kWhite, "fill: its right column is left out"},
        {1000, 924, kWhite, "fill: its bottom row is left out"},
        {1000, 623, kWhite, "fill: above it"},
        {1000, 1000, kBlue, "bottom-up fill: top row"},
        {1000, 1099, kBlue, "bottom-up fill: last row"},
        {1000, 1100, kWhite, "bottom-up fill: bottom row left out"},
        {600, 1350, kBlack, "round: left outline"},
        {601, 1350, kGrey, "round: fill inside the outline"},
        {1799, 1350, kBlack, "round: right outline on the last column"},
        {1800, 1350, kWhite, "round: right of it"},
        {1200, 1200, kBlack, "round: top outline"},
        {1200, 1499, kBlack, "round: bottom outline on the last row"},
        {1200, 1500, kWhite, "round: below it"},
        {605, 1205, kWhite, "round: the corner is cut off"},
        {1794, 1494, kWhite, "round: the corner is cut off"},
        {640, 1240, kGrey, "round: inside the corner ellipse"},
        {1000, 1697, kBlue, "wide line: first of its 6 rows"},
        {1000, 1702, kBlue, "wide line: last of its 6 rows"},
        {1000, 1696, kWhite, "wide line: above"},
        {1000, 1703, kWhite, "wide line: below"},
        {600, 1800, kBlack, "thin line: its start"},
        {1799, 1800, kBlack, "thin line: the unit before its end"},
        {1800, 1800, kWhite, "thin line: without its end point"},
        {1000, 1799, kWhite, "thin line: one unit high"},
        {1000, 1801, kWhite, "thin line: one unit high"},
        {2000, 600, kBlack, "vertical line: its start"},
        {2000, 999, kBlack, "vertical line: the unit before its end"},
        {2000, 1000, kWhite, "vertical line: without its end point"},
        {2001, 800, kWhite, "vertical line: one unit wide"},
    };
    for (const Probe& p : probes)
        EXPECT_COLOUR(page.at(p.x, p.y), p.expected)
            << ": " << p.what << " at " << p.x << "," << p.y;
}

TEST_F(PrintToFileTest, PictureIsStretchedAndARepeatedPictureIsStoredOnce) {
    // Two opaque pixels side by side, red and blue, four bytes each. The colours show whether the
    // picture is stretched over the whole box and not mirrored.
    Bitmap picture;
    picture.width = 2;
    picture.height = 1;
    picture.rgba = {255, 0, 0, 255, 0, 0, 255, 255};
    auto device = open();
    ASSERT_TRUE(device);
    device->startPage();
    // Three draws on two pages and in two sizes: neither a new page nor another size may store the
    // picture again.
    device->stretchBitmap(600, 600, 1200, 300, picture);
    device->stretchBitmap(600, 1000, 600, 300, picture);
    device->endPage();
    device->startPage();
    device->stretchBitmap(600, 600, 1200, 300, picture);
    device->endPage();
    device->endDoc();
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(QpdfCheck(output), 0);
    const std::string qdf = folder + "/qdf.pdf";
    // qpdf's QDF form writes the objects out as readable text, and switching object streams off
    // keeps the dictionaries out of compressed streams. Without that, the search below could miss
    // images.
    RunTool("qpdf --qdf --object-streams=disable '" + output + "' '" + qdf + "'",
            ToolErrors::Discarded);
    const std::string objects = ReadFile(qdf);
    size_t images = 0;
    for (size_t at = objects.find("/Subtype /Image"); at != std::string::npos;
         at = objects.find("/Subtype /Image", at + 1))
        ++images;
    EXPECT_EQ(images, 1u);

    // The renderer may round a picture's edges outward by a unit, so the probes keep two
    // units from each edge.
    Raster page = Render(output, 590, 590, 1220, 720);
    // The first picture covers columns 600 to 1799 and changes colour at 1200; the second covers
    // 600 to 1199 and changes at 900. The white probes lie just outside their right and bottom
    // edges.
    EXPECT_COLOUR(page.at(602, 602), kRed);
    EXPECT_COLOUR(page.at(1197, 897), kRed);  // the left pixel fills the left half
    EXPECT_COLOUR(page.at(1202, 602), kBlue);
    EXPECT_COLOUR(page.at(1797, 897), kBlue);
    EXPECT_COLOUR(page.at(1802, 700), kWhite);
    EXPECT_COLOUR(page.at(1000, 902), kWhite);
    EXPECT_COLOUR(page.at(897, 1002), kRed);
    EXPECT_COLOUR(page.at(902, 1297), kBlue);
    EXPECT_COLOUR(page.at(1202, 1100), kWhite);
}

TEST_F(PrintToFileTest, PictureWhoseDataDoesNotMatchItsSizeIsLeftOut) {
    Bitmap broken;
    broken.width = 100;
    broken.height = 100;
    // A picture of 100 by 100 pixels needs 40000 bytes and gets 16, so drawing it unchecked would
    // read past the end of the data.
    broken.rgba.assign(16, 0);
    printOnePage([&](PrinterDevice& device) {
        device.stretchBitmap(600, 600, 600, 600, broken);
        // Text drawn after the bad picture shows that the page goes on and the document stays
        // valid.
        device.textOut(600, 1400, "after");
    });
    EXPECT_NE(logged.str().find("Picture not printed"), std::string::npos);
    EXPECT_EQ(QpdfCheck(output), 0);
    ASSERT_EQ(WordsOf(output).size(), 1u);
}

// Jobs on a private print scheduler whose queue keeps the bytes it receives.
class CupsPrinterTest : public CupsTest {
protected:
    // No output file is set here, so the device sends its document to the named queue. A null
    // result leaves the reason in logged.
    std::unique_ptr<PrinterDevice> open(const std::string& printer, int copies, bool collate) {
        PrintJobRequest request;
        request.printerName = printer;
        request.copies = copies;
        request.collate = collate;
        Result<std::unique_ptr<PrinterDevice>> device = OpenCupsPrinter(request, log);
        return device ? std::move(*device) : nullptr;
    }
    // The PDF tools take a path, so the bytes the scheduler received are written to a file first.
    // The job number in the name keeps the jobs of one test apart.
    std::string saveJob(int job) {
        const std::string path = cups().baseFolder() + "/job-" + std::to_string(job) + ".pdf";
        WriteFile(path, cups().jobBytes(job));
        return path;
    }
    std::ostringstream logged;
    std::ostringstream errors;
    Log log{logged, errors};
};

TEST_F(CupsPrinterTest, PrintsOneJobNamedVastrelWithCopiesAndCollationAtFullSize) {
    struct Case {
        int copies;
        bool collate;
    };
    const Case cases[] = {{2, false}, {3, true}, {1, true}};
    // The cases share one scheduler, so completed jobs add up. Each round waits for the total so
    // far and takes the last in the list as its own.
    size_t jobs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.copies) + (c.collate ? " collated" : " not collated"));
        auto device = open(queue(), c.copies, c.collate);
        ASSERT_TRUE(device) << logged.str() << cups().errorLog();
        // The queue states no resolution.
        EXPECT_EQ(device->dpiX(), 600);
        for (int page = 0; page < 2; ++page) {
            device->startPage();
            device->textOut(600, 560, "Glucose");
            device->fillRect(600, 624, 1800, 924, kRed);
            device->endPage();
        }
        device->endDoc();
        auto done = cups().waitForCompletedJobs(++jobs);
        ASSERT_EQ(done.size(), jobs) << cups().errorLog();
        const int job = done.back();
        EXPECT_EQ(cups().jobAttribute(job, "job-name"), "Vastrel");
        EXPECT_EQ(cups().jobAttribute(job, "copies"), std::to_string(c.copies));
        EXPECT_EQ(cups().jobAttribute(job, "collate"), c.collate ? "true" : "false");
        // Scaling by the print system would move the text off the positions measured below, so the
        // job has to forbid it.
        EXPECT_EQ(cups().jobAttribute(job, "print-scaling"), "none");
        EXPECT_EQ(cups().jobAttribute(job, "document-format-supplied"), "application/pdf");

        const std::string pdf = saveJob(job);
        EXPECT_EQ(cups().jobBytes(job).rfind("%PDF-", 0), 0u);
        EXPECT_EQ(QpdfCheck(pdf), 0);
        EXPECT_EQ(PageSize(pdf), "612 x 792");
        EXPECT_EQ(PageCount(pdf), 2);
        // Not scaled: one inch is 72 points from the paper's corner.
        auto words = WordsOf(pdf);
        // Both pages carry the word, but WordsOf() reads only the first, hence one.
        ASSERT_EQ(words.size(), 1u);
        EXPECT_NEAR(words[0].xMin, 72, 0.05);
        EXPECT_NEAR(words[0].yMin, 67.2, 0.05);
    }
}

// A queue with a driver description whose default resolution is 300 dpi.
constexpr const char* kPpd300 = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VTEST300.PPD"
*Manufacturer: "Test"
*Product: "(Test 300)"
*ModelName: "Test 300"
*ShortNickName: "Test 300"
*NickName: "Test 300"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*OpenUI *Resolution/Resolution: PickOne
*DefaultResolution: 300dpi
*Resolution 300dpi/300 DPI: ""
*CloseUI: *Resolution
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: Letter
*PageSize Letter/US Letter: ""
*CloseUI: *PageSize
*DefaultImageableArea: Letter
*ImageableArea Letter/US Letter: "18 36 594 756"
*DefaultPaperDimension: Letter
*PaperDimension Letter/US Letter: "612 792"
)ppd";

// Sends the scheduler an add-printer request with the driver description as its attached file. It
// needs the right to administer that scheduler. On failure libcups keeps the reason, which the
// caller prints.
bool AddQueueWithPpd(const std::string& name, const std::string& ppdPath) {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    const std::string uri = "ipp://localhost/printers/" + name;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // The queue is there to be asked for its resolution, so its output goes nowhere.
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, "file:///dev/null");
    // A queue has to accept jobs and be idle before it can be used.
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    // This call frees the request whatever the outcome, so just the response is deleted below.
    ipp_t* response = cupsDoFileRequest(CUPS_HTTP_DEFAULT, request, "/admin/", ppdPath.c_str());
    // IPP numbers its successful answers from 0 up to this one; higher codes are errors. No
    // response at all counts as failure too.
    const bool ok = response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
    ippDelete(response);
    return ok;
}

TEST_F(CupsPrinterTest, ResolutionIsTheQueueDefault) {
    const std::string ppd = cups().baseFolder() + "/test300.ppd";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the request attaches it.
    std::ofstream(ppd) << kPpd300;
    ASSERT_TRUE(AddQueueWithPpd("Lab300", ppd)) << cupsLastErrorString() << cups().errorLog();
    // The device must take over the 300dpi default of the driver description, and the queue
    // without one below must still give 600.
    auto device = open("Lab300", 1, true);
    ASSERT_TRUE(device) << logged.str();
    EXPECT_EQ(device->dpiX(), 300);
    EXPECT_EQ(device->dpiY(), 300);
    // A queue without a driver states no resolution.
    auto raw = open(queue(), 1, true);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->dpiX(), 600);
}

TEST_F(CupsPrinterTest, DeviceDestroyedWithoutEndDocCancelsTheJob) {
    auto device = open(queue(), 1, true);
    ASSERT_TRUE(device) << logged.str();
    device->startPage();
    device->textOut(600, 560, "never finished");
    device->endPage();
    device->startPage();
    // One page is finished and a second is open at this moment, so the job already has content
    // that must not be printed.
    device.reset();
    // The job is looked up among all jobs because a canceled one is not a completed print. Its
    // state alone is not enough, so jobPrinted() also confirms that nothing reached the printer.
    auto all = cups().allJobs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(cups().jobAttribute(all[0], "job-state"), "canceled");
    EXPECT_FALSE(cups().jobPrinted(all[0]));
}

TEST_F(CupsPrinterTest, DocumentWithoutPagesPrintsNothing) {
    auto device = open(queue(), 1, true);
    ASSERT_TRUE(device);
    // The scheduler knows a job even though no page was started, and ending an empty document must
    // cancel it instead of sending a file without pages.
    device->endDoc();
    auto all = cups().allJobs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(cups().jobAttribute(all[0], "job-state"), "canceled");
    EXPECT_FALSE(cups().jobPrinted(all[0]));
}

TEST_F(CupsPrinterTest, UnknownPrinterGivesNoDeviceAndAClearLine) {
    EXPECT_FALSE(open("No-Such-Printer", 1, true));
    EXPECT_NE(logged.str().find("Cannot open the printer: \"No-Such-Printer\" is not known to the "
                                "print server"),
              std::string::npos)
        << logged.str();
    // A refused printer name must not leave a job on some other queue either.
    EXPECT_TRUE(cups().allJobs().empty());
}

TEST_F(CupsPrinterTest, SubmitsAPdfFileAsItIs) {
    const std::string path = cups().baseFolder() + "/attachment.pdf";
    // Apart from its first and last lines this is no real PDF, and it holds control bytes. It can
    // arrive unchanged only if nothing parses, converts or rewrites it on the way.
    const std::string bytes = "%PDF-1.4\n% attachment bytes \x01\x02\xff\n%%EOF\n";
    WriteFile(path, bytes);
    EXPECT_TRUE(PrintServerSession().submitPdfFile(queue(), path).ok());
    auto done = cups().waitForCompletedJobs(1);
    ASSERT_EQ(done.size(), 1u) << cups().errorLog();
    EXPECT_EQ(cups().jobBytes(done[0]), bytes);
    EXPECT_EQ(cups().jobAttribute(done[0], "job-name"), "Vastrel");
    EXPECT_EQ(cups().jobAttribute(done[0], "print-scaling"), "none");

    EXPECT_NE(PrintServerSession().submitPdfFile("No-Such-Printer", path)
                  .error()
                  .message.find("is not known to the print server"),
              std::string::npos);
    // A missing file is an error of its own. The count below then shows that neither failed
    // attempt left a job behind.
    EXPECT_FALSE(PrintServerSession().submitPdfFile(queue(), path + ".missing").ok());
    EXPECT_EQ(cups().allJobs().size(), 1u);
}

// A plain test without the CupsTest fixture, because it needs the absence of a server. The setting
// it changes belongs to the process and has to be put back for the tests after it.
TEST(CupsPrinterWithoutServerTest, UnreachablePrintServerGivesNoDevice) {
    const char* previous = std::getenv("CUPS_SERVER");
    // Copied at once, because the string getenv points to may be gone after setenv. The pointer
    // itself is later compared with null only, which tells an unset variable from an empty one.
    const std::string saved = previous ? previous : "";
    setenv("CUPS_SERVER", "/nonexistent/vastrel/cups.sock", 1);
    // libcups remembers the server it has chosen; a null name makes it choose again and read the
    // variable just set.
    cupsSetServer(nullptr);
    std::ostringstream logged, errors;
    Log log(logged, errors);
    PrintJobRequest request;
    request.printerName = "Lab";
    EXPECT_FALSE(OpenCupsPrinter(request, log));
    // No socket where the local server would listen: said in plain words, not as libcups's
    // "Host is down".
    EXPECT_NE(logged.str().find("Cannot open the printer: no print server on this machine "
                                "(/nonexistent/vastrel/cups.sock: "),
              std::string::npos)
        << logged.str();
    // Submitting a file takes another way in than opening a device and has to explain the missing
    // server in the same words, here at the very start of the message.
    const Result<int> submitted = PrintServerSession().submitPdfFile("Lab", "/dev/null");
    ASSERT_FALSE(submitted.ok());
    EXPECT_EQ(submitted.error().message.rfind("no print server on this machine", 0), 0u)
        << submitted.error().message;
    if (previous)
        setenv("CUPS_SERVER", saved.c_str(), 1);
    else
        unsetenv("CUPS_SERVER");
    // The remembered server is dropped once more, so later libcups calls follow the restored
    // environment.
    cupsSetServer(nullptr);
}

}  // namespace
}  // namespace tessaro::testing
