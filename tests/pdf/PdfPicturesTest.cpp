// Pictures in real PDF files: the same picture drawn again in one document is stored once,
// and a decoded picture far larger than any box on the page is stored reduced.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "Log.h"
#include "PdfTools.h"
#include "pdf/HaruPdfDocument.h"
#include "pdf/PdfPictures.h"

namespace tessaro::testing {
namespace {

// The image objects of a PDF file as pdfimages lists them: one row per use on a page.
struct ImageUse {
    int page = 0;
    std::string object;
    int width = 0;
    int height = 0;
};

std::vector<ImageUse> ImageUses(const std::string& path) {
    const std::string list = RunTool("pdfimages -list " + Quote(path)).output;
    std::istringstream lines(list);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    std::vector<ImageUse> uses;
    while (std::getline(lines, line)) {
        std::istringstream row(line);
        ImageUse use;
        std::string num, type, color, comp, bpc, enc, interp, id;
        row >> use.page >> num >> type >> use.width >> use.height >> color >> comp >> bpc >> enc >>
            interp >> use.object >> id;
        uses.push_back(use);
    }
    return uses;
}

class PdfPictures : public ::testing::Test {
public:
    std::ostringstream out, err;
    Log log{out, err};
    std::unique_ptr<PdfDocument> pdf = NewHaruPdfDocument(log);
    TempFolder folder;

    std::string picture(const std::string& name, const std::string& convertArguments) {
        const std::string path = folder / name;
        const ToolResult made = RunTool("convert " + convertArguments + " " + Quote(path));
        EXPECT_EQ(made.status, 0) << made.output;
        return path;
    }
    // Draws each picture on a page of its own, as the Image command does.
    void writeDocument(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& pictures) {
        ASSERT_TRUE(pdf->openFile(folder.path(), std::filesystem::path(path).filename().string()));
        for (const auto& [type, file] : pictures) {
            pdf->beginPage(612, 792);
            const int image = pdf->openImageFile(type, file);
            ASSERT_GE(image, 0) << err.str();
            pdf->placeImage(image, 72, 600, 1);
            pdf->closeImage(image);
            pdf->endPage();
        }
        ASSERT_TRUE(pdf->close());
        const ToolResult check = QpdfCheck(path);
        EXPECT_EQ(check.status, 0) << check.output;
    }
};

TEST_F(PdfPictures, TheSameBytesAreStoredOncePerDocument) {
    const std::string logo = picture("logo.jpg", "-size 40x20 xc:red");
    std::filesystem::copy_file(logo, folder / "same-logo.jpg");
    const std::string other = picture("other.jpg", "-size 40x20 xc:blue");
    const std::string gif = picture("mark.gif", "-size 30x20 gradient:red-blue");
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> pictures;
        size_t objects;
    };
    const Case cases[] = {
        {"one logo on three pages", {{"jpeg", logo}, {"jpeg", logo}, {"jpeg", logo}}, 1},
        {"the same bytes under another name",
         {{"jpeg", logo}, {"jpeg", folder / "same-logo.jpg"}},
         1},
        {"two different pictures", {{"jpeg", logo}, {"jpeg", other}, {"jpeg", logo}}, 2},
        {"a decoded GIF drawn twice", {{"gif", gif}, {"gif", gif}}, 1},
    };
    for (const Case& c : cases) {
        const std::string path = folder / "pictures.pdf";
        writeDocument(path, c.pictures);
        const std::vector<ImageUse> uses = ImageUses(path);
        ASSERT_EQ(uses.size(), c.pictures.size()) << c.name;
        std::set<std::string> objects;
        for (size_t i = 0; i < uses.size(); ++i) {
            EXPECT_EQ(uses[i].page, static_cast<int>(i + 1)) << c.name;
            objects.insert(uses[i].object);
        }
        EXPECT_EQ(objects.size(), c.objects) << c.name;
        std::filesystem::remove(path);
    }
    EXPECT_EQ(err.str(), "");
}

// The stored pictures belong to their document: the next document stores its own.
TEST_F(PdfPictures, TheNextDocumentStoresThePictureAgain) {
    const std::string logo = picture("logo.jpg", "-size 40x20 xc:red");
    for (const char* name : {"a.pdf", "b.pdf"}) {
        writeDocument(folder / name, {{"jpeg", logo}, {"jpeg", logo}});
        EXPECT_EQ(ImageUses(folder / name).size(), 2u) << name;
    }
    EXPECT_EQ(err.str(), "");
}

// A decoded picture is stored at most 3300 pixels a side (11 inches at 300 dpi), keeping
// its proportions; its size is what the document reports, so it still fills its box.
TEST_F(PdfPictures, AHugeDecodedPictureIsStoredReduced) {
    const std::string wide = picture("wide.gif", "-size 6600x40 xc:green");
    const std::string path = folder / "wide.pdf";
    ASSERT_TRUE(pdf->openFile(folder.path(), std::filesystem::path(path).filename().string()));
    pdf->beginPage(612, 792);
    const int image = pdf->openImageFile("gif", wide);
    ASSERT_GE(image, 0) << err.str();
    EXPECT_EQ(pdf->getValue("imagewidth", static_cast<float>(image)), 3300.0f);
    EXPECT_EQ(pdf->getValue("imageheight", static_cast<float>(image)), 20.0f);
    pdf->placeImage(image, 36, 600, 0.16f);
    pdf->closeImage(image);
    pdf->endPage();
    ASSERT_TRUE(pdf->close());
    const std::vector<ImageUse> uses = ImageUses(path);
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0].width, 3300);
    EXPECT_EQ(uses[0].height, 20);
}

// JPEG files go into the PDF as they are, after libjpeg's header reader has looked at their
// frame header: what the PDF writer cannot take is refused with its reason, and only the
// frame header matters (a file cut after it still goes in, as the writer reads no further).
TEST_F(PdfPictures, JpegHeaderAnswers) {
    const std::string path = picture("frame.jpg", "-size 20x10 xc:red -quality 90");
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    size_t sof = 0;
    while (sof + 1 < whole.size() && !(whole[sof] == 0xFF && whole[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 10, whole.size()) << "no baseline frame header";
    const size_t afterFrame = sof + 2 + ((whole[sof + 2] << 8) | whole[sof + 3]);
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> copy = whole;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<long>(at));
        return copy;
    };
    const std::string html = "<html>not found</html>";
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::string answer;  // empty: taken
    };
    const Case cases[] = {
        {"whole", whole, ""},
        {"cut after the frame header",
         {whole.begin(), whole.begin() + static_cast<long>(afterFrame)},
         ""},
        {"lossless", patched(sof + 1, {0xC3}), "unsupported JPEG coding (SOF3)"},
        {"arithmetic", patched(sof + 1, {0xC9}), "unsupported JPEG coding (SOF9)"},
        {"12-bit", patched(sof + 4, {12}), "unsupported JPEG precision 12"},
        {"no height", patched(sof + 5, {0, 0}), "JPEG file without picture size"},
        {"cut before the frame header",
         {whole.begin(), whole.begin() + static_cast<long>(sof)},
         "truncated JPEG file (no frame header)"},
        {"cut inside the frame header",
         {whole.begin(), whole.begin() + static_cast<long>(sof + 3)},
         "truncated JPEG file"},
        {"a web page", {html.begin(), html.end()}, "not a JPEG file"},
    };
    for (const Case& c : cases) {
        const Result<void> answer = CheckJpegData(c.data);
        EXPECT_EQ(answer ? std::string() : answer.error().message, c.answer) << c.name;
    }
}

}  // namespace
}  // namespace tessaro::testing
