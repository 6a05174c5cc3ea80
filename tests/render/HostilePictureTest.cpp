// Hostile pictures drawn by the real runner under a 1 GB address-space limit: decompression
// bombs of 100 megapixels are reduced to their box while they are decoded and printed; files
// that lie about their size are left out with the usual line. Whatever the picture, the run
// ends normally: its statistics are written and the print file and the PDF file are complete.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "TestPictures.h"
#include "control/RunState.h"
#include "server/KeyFile.h"

namespace tessaro::testing {
namespace {

// The address-space limit the runner runs under. Sanitizer builds reserve terabytes of
// shadow memory up front and cannot run under any such limit; there the cases run without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitMemory = false;
#else
constexpr bool kLimitMemory = true;
#endif
#else
constexpr bool kLimitMemory = true;
#endif
constexpr const char* kAddressSpaceLimit = "--as=1000000000";

struct HostileCase {
    std::string name;
    std::string file;  // the link's last part: its extension also chooses the PDF type
    std::function<Bytes()> make;
    bool printed;  // drawn on the printer (else "image left out on the printer")
};

// Made when a case runs, not when the tests are listed.
std::vector<HostileCase> Cases() {
    auto small = [] { return Quadrants(32, 16); };
    return {
        {"PngBomb", "bomb.png", [] { return PngBomb(10000, 10000); }, true},
        {"InterlacedPngBomb", "bomb-interlaced.png", [] { return PngBomb(10000, 10000, true); },
         true},
        {"TiffBombInOneStrip", "bomb.tiff", [] { return TiffBomb(10000, 10000); }, true},
        {"GifScreenOf100Megapixels", "screen.gif",
         [=] { return DeclareSizeGif(EncodeGif(small()), 10000, 10000); }, true},
        {"PngCutShort", "cut.png",
         [] {
             Bytes bytes = PngBomb(10000, 10000);
             bytes.resize(bytes.size() / 2);
             return bytes;
         },
         false},
        {"PngClaims4Gigapixels", "liar.png",
         [=] { return DeclareSizePng(EncodePng(small()), 65535, 65535); }, false},
        {"JpegClaims4Gigapixels", "liar.jpg",
         [=] { return DeclareSizeJpeg(EncodeJpeg(small()), 65500, 65500); }, false},
        {"JpegClaims100MegapixelsWithoutData", "liar-100.jpg",
         [=] { return DeclareSizeJpeg(EncodeJpeg(small()), 10000, 10000); }, false},
        {"GifClaims4Gigapixels", "liar.gif",
         [=] { return DeclareSizeGif(EncodeGif(small()), 65535, 65535); }, false},
        {"TiffClaims4Gigapixels", "liar.tiff",
         [=] { return DeclareSizeTiff(EncodeTiff(small()), 65535, 65535); }, false},
        {"BmpClaims10Gigapixels", "liar.bmp",
         [=] { return DeclareSizeBmp(EncodeBmp(small()), 100000, 100000); }, false},
        {"PgmCutShort", "cut.pgm",
         [] {
             const std::string text = "P5\n10000 10000\n255\n0123456789";
             return Bytes(text.begin(), text.end());
         },
         false},
    };
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostilePicture : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        unsetenv("TESSARO_KEYFILE_CIPHER_KEY");
        const HostileCase& c = GetParam();
        const std::string picture = AsString(c.make());
        http.server().Get("/files/" + c.file,
                          [picture](const httplib::Request&, httplib::Response& res) {
                              res.set_content(picture, "application/octet-stream");
                          });
        // A page-sized box on the printer and in the PDF file, and text after the picture.
        const std::string commands = "openPrinter^print.pdf\r\nopenPDF^hostile\r\nImage^" +
                                     http.url("/files/" + c.file) +
                                     "^0.5^0.5^7.5^10\r\nText^After the picture^1^1\r\n"
                                     "closePDF\r\nclosePrinter\r\n";
        http.server().Get("/reports", [commands](const httplib::Request&, httplib::Response& res) {
            res.set_content(commands, "text/plain");
        });
        std::string key;
        for (const std::string& line :
             {"baseURL=" + http.url("/reports?site=1"), std::string("username=lab"),
              std::string("password=secret")})
            key += EncipherLine(line, kDefaultKeyFileCipherKey) + "\r\n";
        WriteFile(folder / "site.key", key);
        WriteFile(folder / "Brisal.ini", "SPOOLFILEDIRECTORY=" + folder / "" +
                                             "\r\nPDFDIRECTORY=" + folder / "" +
                                             "\r\nKEYFILE=" + folder / "site.key" + "\r\n");
    }

    // Runs the runner in the folder (under the memory limit); returns its exit status, or
    // -1 with the signal that ended it.
    int Run() {
        const std::string program = VASTREL_BINARY_DIR "/runner/Tessaro";
        const std::string ini = folder / "Brisal.ini";
        const std::string output = folder / "output.log";
        std::vector<std::string> args;
        if (kLimitMemory)
            args = {"/usr/bin/prlimit", kAddressSpaceLimit, program, ini};
        else
            args = {program, ini};
        ChildProcess runner;
        if (!runner.start(args, ChildOptions().outputInto(output).workIn(folder / "")))
            return -1000;
        const ChildEnd end = runner.wait();
        return end.signalled() ? -end.signal : end.code;
    }

    TestHttpServer http;
    TempFolder folder;
};

TEST_P(HostilePicture, RunEndsNormallyAndThePictureIsDrawnOrLeftOut) {
    const HostileCase& c = GetParam();
    const int status = Run();
    const std::string log = ReadFile(folder / "output.log");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Number of Pages Printed : 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Number of PDF Files Created : 1"), std::string::npos) << log;
    const bool leftOut = log.find("image left out on the printer") != std::string::npos;
    EXPECT_EQ(leftOut, !c.printed) << log;
    EXPECT_EQ(log.find("not enough memory"), std::string::npos) << log;
    // Both files are complete PDF files.
    for (const std::string name : {"print.pdf", "hostile.pdf"}) {
        const std::string pdf = ReadFile(folder / name);
        EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u) << name;
        EXPECT_NE(pdf.find("%%EOF", pdf.size() > 16 ? pdf.size() - 16 : 0), std::string::npos)
            << name;
    }
    // No temporary picture or spool file is left behind.
    for (const std::string& name : ListFolder(folder / ""))
        EXPECT_EQ(name.find(".TMP"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Pictures, HostilePicture, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaro::testing
