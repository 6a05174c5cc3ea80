// The Image command through the dispatcher: the picture comes from the in-process HTTP
// server into a temporary file of the spool folder, the recording devices show where it
// lands, and the temporary file is gone afterwards on every path.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingDevices.h"
#include "commands/ReportContext.h"
#include "RunTool.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "TestPictures.h"
#include "commands/Dispatch.h"
#include "pdf/HaruPdfDocument.h"
#include "commands/Image.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

TEST(PdfImageType, IsChosenByTheFirstTextFoundInTheLowerCaseLink) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"http://lab/logo.JPG", "jpeg"},
        {"http://lab/logo.jpg", "jpeg"},
        {"http://lab/logo.jpeg", "jpeg"},
        {"http://lab/sign.gif", "gif"},
        {"http://lab/scan.TIFF", "tiff"},
        {"http://lab/scan.tif", ""},
        {"http://lab/chart.png", ""},
        {"http://lab/x.gif/chart.png", "gif"},
        {"http://lab/a.gif?alt=b.jpeg", "jpeg"},
        {"http://lab/a.jpeg.gif", "jpeg"},
        {"http://lab/picture", ""},
        {"", ""},
    };
    for (const auto& [link, type] : cases) EXPECT_EQ(PdfImageType(link), type) << link;
}

class PdfThatRefusesImages : public RecordingPdf {
public:
    using RecordingPdf::RecordingPdf;
    int openImageFile(const std::string& type, const std::string& path) override {
        RecordingPdf::openImageFile(type, path);
        return -1;
    }
};

class PdfThatFailsOnPlacing : public RecordingPdf {
public:
    using RecordingPdf::RecordingPdf;
    void placeImage(int, float, float, float) override {
        throw PdfError("runtime error", "image placement failed");
    }
};

class ImageCommand : public ::testing::Test {
protected:
    void SetUp() override {
        RunDevices platform;
        platform.openPrinter = RecordingPrinterFactory(printer, 600, 600);
        platform.newPdfDocument = [this](Log&) {
            return std::make_unique<RecordingPdf>(pdfRecord);
        };
        platform.pause = [](std::chrono::milliseconds) {};
        options.spoolFileDirectory = spool.string();
        options.pdfDirectory = "/reports";
        options.printerName = "Office";
        context = std::make_unique<ReportContext>(log, std::move(platform), options);
    }

    // Serves bytes at path and counts the requests.
    void serve(const std::string& path, const Bytes& bytes) {
        http.server().Get(path, [this, body = AsString(bytes)](const httplib::Request&,
                                                               httplib::Response& response) {
            ++requests;
            response.set_content(body, "application/octet-stream");
        });
    }

    void run(const std::string& line) { DispatchCommand(*context, line); }

    // Both devices open with their first page started; records and log emptied.
    void openBoth() {
        run("openPrinter");
        run("openPDF^report");
        run("Text^0^0^x");
        printer->calls.clear();
        pdfRecord->calls.clear();
        out.str("");
    }

    std::vector<std::string> printerCalls(const std::string& prefix = "stretch") const {
        std::vector<std::string> calls;
        for (const auto& call : printer->calls)
            if (call.rfind(prefix, 0) == 0) calls.push_back(call);
        return calls;
    }
    std::vector<std::string> pdfImageCalls() const {
        std::vector<std::string> calls;
        for (const auto& call : pdfRecord->calls)
            for (const char* prefix :
                 {"setParameter", "openImage", "getValue", "placeImage", "closeImage"})
                if (call.rfind(prefix, 0) == 0) calls.push_back(call);
        return calls;
    }
    std::vector<std::string> spoolFiles() const {
        const std::set<std::string> names = ListFolder(spool);
        return {names.begin(), names.end()};
    }
    std::string logText() const { return out.str(); }

    TestHttpServer http;
    std::atomic<int> requests{0};
    TempFolder spoolFolder{"image-spool"};
    const fs::path spool = spoolFolder.path();
    std::ostringstream out, err;
    Log log{out, err};
    std::shared_ptr<PrinterRecord> printer = std::make_shared<PrinterRecord>();
    std::shared_ptr<PdfRecord> pdfRecord = std::make_shared<PdfRecord>();
    RunOptions options;
    std::unique_ptr<ReportContext> context;
};

// A box at x 1, y 2 of 3 by 1 inches with a picture of 300 by 300 pixels: the printer
// stretches it to 3:1, the PDF keeps its shape at the left of the box.
TEST_F(ImageCommand, BoxAndScaleOfTheWorkedExample) {
    serve("/logo.jpg", EncodeJpeg(Quadrants(300, 300)));
    openBoth();
    run("Image^" + http.url("/logo.jpg") + "^1^2^3^1");

    EXPECT_EQ(printerCalls(), (std::vector<std::string>{"stretch 600 1200 1800 600 300x300"}));
    const std::vector<std::string> pdf = pdfImageCalls();
    ASSERT_EQ(pdf.size(), 6u) << ::testing::PrintToString(pdf);
    EXPECT_EQ(pdf[0], "setParameter imagewarning true");
    EXPECT_EQ(pdf[1].rfind("openImage jpeg " + (spool / "HEM").string(), 0), 0u) << pdf[1];
    EXPECT_EQ(pdf[1].substr(pdf[1].size() - 4), ".TMP");
    EXPECT_EQ(pdf[2], "getValue imagewidth 1");
    EXPECT_EQ(pdf[3], "getValue imageheight 1");
    EXPECT_EQ(pdf[4], "placeImage 1 72 576 0.24");
    EXPECT_EQ(pdf[5], "closeImage 1");
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(spoolFiles().empty()) << ::testing::PrintToString(spoolFiles());
    // With debug off the command itself writes nothing; the download names the link.
    EXPECT_EQ(logText(), "Downloading link: " + http.url("/logo.jpg") + "\n");
}

// A harness serves pictures from memory through the platform: the command then asks no
// server, and still draws from (and removes) its temporary file.
TEST_F(ImageCommand, PlatformPictureFetchReplacesTheDownload) {
    RunDevices platform;
    platform.openPrinter = RecordingPrinterFactory(printer, 600, 600);
    platform.newPdfDocument = [this](Log&) { return std::make_unique<RecordingPdf>(pdfRecord); };
    std::vector<std::string> fetched;
    platform.fetchPicture = [&fetched](const std::string& url, const std::string& path,
                                       Log&) -> uint64_t {
        fetched.push_back(url);
        const std::string bytes = AsString(EncodeJpeg(Quadrants(300, 300)));
        WriteFile(path, bytes);
        return bytes.size();
    };
    context = std::make_unique<ReportContext>(log, std::move(platform), options);
    serve("/logo.jpg", EncodeJpeg(Quadrants(300, 300)));
    openBoth();
    run("Image^" + http.url("/logo.jpg") + "^1^2^3^1");

    EXPECT_EQ(fetched, std::vector<std::string>{http.url("/logo.jpg")});
    EXPECT_EQ(printerCalls(), (std::vector<std::string>{"stretch 600 1200 1800 600 300x300"}));
    EXPECT_EQ(pdfImageCalls().size(), 6u);
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(spoolFiles().empty()) << ::testing::PrintToString(spoolFiles());
}

TEST_F(ImageCommand, DebugLinesTellEachStep) {
    serve("/logo.jpg", EncodeJpeg(Quadrants(40, 20)));
    openBoth();
    log.setDebug(true);
    run("Image^" + http.url("/logo.jpg") + "^1^1^1^1");

    const std::string text = logText();
    size_t at = 0;
    for (const std::string& expected :
         {std::string("Beginning DrawImage function...\n"),
          "Link = " + http.url("/logo.jpg") + "\n", "localFile = " + (spool / "HEM").string(),
          std::string("Downloading link: "), std::string("Downloaded byteCount = "),
          std::string("imageType = jpeg\n"), std::string("imageHandle = 1\n"),
          std::string("Finished DrawImage function...\n")}) {
        const size_t found = text.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << expected << "\nin:\n"
                                            << text;
        at = found + expected.size();
    }
}

// The printer decodes by content; the PDF type comes from the link alone.
TEST_F(ImageCommand, EachFormatReachesThePrinterAndTheLinkChoosesThePdfType) {
    const Pixels pixels = Quadrants(30, 20);
    struct Case {
        std::string path;
        Bytes file;
        std::string pdfType;
    };
    const std::vector<Case> cases{
        {"/a/logo.JPG", EncodeJpeg(pixels), "jpeg"},
        {"/a/chart.png", EncodePng(pixels), ""},
        {"/a/scan.tif", EncodeTiff(pixels), ""},
        {"/a/scan.tiff", EncodeTiff(pixels), "tiff"},
        {"/a/sign.gif", EncodeGif(pixels), "gif"},
        {"/a.gif/chart.png", EncodePng(pixels), "gif"},
        {"/a/wrongly-named.gif", EncodeBmp(pixels), "gif"},
    };
    for (const Case& c : cases) serve(c.path, c.file);
    openBoth();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        printer->calls.clear();
        pdfRecord->calls.clear();
        run("Image^" + http.url(c.path) + "^0.5^0.5^1^1");
        EXPECT_EQ(printerCalls(), (std::vector<std::string>{"stretch 300 300 600 600 30x20"}));
        const std::vector<std::string> pdf = pdfImageCalls();
        ASSERT_FALSE(pdf.empty());
        EXPECT_EQ(pdf[0], "setParameter imagewarning true");
        if (c.pdfType.empty()) {
            EXPECT_EQ(pdf.size(), 1u) << "left out of the PDF without a message";
        } else {
            ASSERT_GE(pdf.size(), 2u);
            EXPECT_EQ(pdf[1].rfind("openImage " + c.pdfType + " ", 0), 0u) << pdf[1];
        }
    }
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_EQ(logText().find("Unable"), std::string::npos) << logText();
}

TEST_F(ImageCommand, WithNeitherDeviceOpenThePictureIsStillDownloadedAndRemoved) {
    serve("/logo.jpg", EncodeJpeg(Quadrants(16, 16)));
    run("Image^" + http.url("/logo.jpg") + "^1^1^1^1");
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(printer->calls.empty());
    EXPECT_TRUE(pdfImageCalls().empty());
    EXPECT_TRUE(spoolFiles().empty());
}

// The server answered with an error page: the printer leaves the picture out with a log
// line, the run goes on and the next picture is drawn.
TEST_F(ImageCommand, UndecodablePictureIsLoggedAndLeftOutOnThePrinter) {
    const std::string page = "<html><body>404 Not Found</body></html>";
    serve("/missing.jpg", Bytes(page.begin(), page.end()));
    serve("/logo.png", EncodePng(Quadrants(8, 8)));
    openBoth();
    run("Image^" + http.url("/missing.jpg") + "^1^1^1^1");
    EXPECT_TRUE(printerCalls().empty());
    EXPECT_NE(logText().find("Unable to decode image: not a picture in a known format"),
              std::string::npos)
        << logText();
    EXPECT_TRUE(spoolFiles().empty());

    run("Image^" + http.url("/logo.png") + "^1^1^1^1");
    EXPECT_EQ(printerCalls(), (std::vector<std::string>{"stretch 600 600 600 600 8x8"}));
    EXPECT_TRUE(spoolFiles().empty());
}

TEST_F(ImageCommand, NothingDownloadedLeavesThePictureOut) {
    // Nothing listens on the port of a stopped server: every attempt fails at once.
    const std::string link = http.url("/logo.jpg");
    http.stop();
    openBoth();
    run("Image^" + link + "^1^1^1^1");
    EXPECT_TRUE(printerCalls().empty());
    EXPECT_NE(logText().find("Unable to decode image: the file is empty"), std::string::npos);
    EXPECT_TRUE(spoolFiles().empty());
}

// The PDF writer refuses the file: its handle is never asked for a size (that would be a
// fatal error), the picture is left out of the PDF and the page goes on.
TEST_F(ImageCommand, RefusedPdfImageIsLeftOutWithoutAskingItsSize) {
    serve("/logo.jpg", EncodeJpeg(Quadrants(16, 16)));
    context->usePdfWriter(std::make_unique<PdfThatRefusesImages>(pdfRecord));
    openBoth();
    run("Image^" + http.url("/logo.jpg") + "^1^1^1^1");
    const std::vector<std::string> pdf = pdfImageCalls();
    ASSERT_EQ(pdf.size(), 2u) << ::testing::PrintToString(pdf);
    EXPECT_EQ(pdf[1].rfind("openImage jpeg ", 0), 0u);
    EXPECT_NE(logText().find("Unable to open image as jpeg - image left out of the PDF file..."),
              std::string::npos)
        << logText();
    EXPECT_EQ(printerCalls().size(), 1u);
    EXPECT_TRUE(context->pdf().open());
    EXPECT_TRUE(spoolFiles().empty());
}

TEST_F(ImageCommand, TemporaryFileIsRemovedWhenThePdfWriterThrows) {
    serve("/logo.jpg", EncodeJpeg(Quadrants(16, 16)));
    context->usePdfWriter(std::make_unique<PdfThatFailsOnPlacing>(pdfRecord));
    openBoth();
    run("Image^" + http.url("/logo.jpg") + "^1^1^1^1");
    EXPECT_FALSE(context->pdf().open()) << "the damaged document is abandoned";
    EXPECT_TRUE(spoolFiles().empty());
}

TEST_F(ImageCommand, NoTemporaryFileMeansNoDownloadAndALogLine) {
    serve("/logo.jpg", EncodeJpeg(Quadrants(16, 16)));
    options.spoolFileDirectory = (spool / "missing").string();
    openBoth();
    run("Image^" + http.url("/logo.jpg") + "^1^1^1^1");
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(printerCalls().empty());
    EXPECT_TRUE(pdfImageCalls().empty());
    EXPECT_NE(logText().find("Unable to create a temporary file for the image in " +
                             (spool / "missing").string()),
              std::string::npos)
        << logText();
}

// The same command on the real PDF document: JPEG goes in as JPEG, GIF and TIFF as decoded
// pictures, and a picture the document cannot open is left out of a file that stays good.
TEST_F(ImageCommand, PicturesReachARealPdfFile) {
    const Pixels pixels = Quadrants(40, 20);
    const std::string page = "<html>busy</html>";
    serve("/logo.jpg", EncodeJpeg(pixels));
    serve("/sign.gif", EncodeGif(pixels));
    serve("/scan.tiff", EncodeTiff(pixels));
    serve("/broken.jpg", Bytes(page.begin(), page.end()));
    context->usePdfWriter(NewHaruPdfDocument(log));
    options.pdfDirectory = spool.string();
    run("openPDF^pictures");
    for (const char* path : {"/logo.jpg", "/broken.jpg", "/sign.gif", "/scan.tiff"})
        run("Image^" + http.url(path) + "^1^1^2^1");
    run("closePDF");

    const std::string pdfFile = (spool / "pictures.pdf").string();
    ASSERT_TRUE(fs::exists(pdfFile)) << logText();
    EXPECT_NE(RunTool("qpdf --check " + pdfFile).output.find("No syntax or stream encoding errors"),
              std::string::npos);
    const std::string images = RunTool("pdfimages -list " + pdfFile).output;
    // Header lines, then one line per picture: page num type width height color comp bpc enc.
    std::vector<std::string> rows;
    std::istringstream in(images);
    for (std::string line; std::getline(in, line);)
        if (line.find("image") != std::string::npos && line.find("40") != std::string::npos)
            rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << images;
    EXPECT_NE(rows[0].find("jpeg"), std::string::npos) << rows[0];
    EXPECT_NE(logText().find("Unable to open image as jpeg"), std::string::npos) << logText();
    EXPECT_EQ(spoolFiles(), (std::vector<std::string>{"pictures.pdf"}))
        << "no temporary file is left";
}

}  // namespace
}  // namespace tessaro::testing
