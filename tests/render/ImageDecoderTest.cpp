// The picture decoder on real files of each format, and on damaged and hostile ones.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestPictures.h"
#include "picture/ImageDecoder.h"

namespace tessaro::testing {
namespace {

using namespace std::string_literals;

struct FormatCase {
    std::string name;
    std::function<Bytes()> make;  // a 32 x 16 quadrant picture
    ImageFormat format;
    int tolerance;  // per colour component (JPEG is lossy)
    bool transparentCorner = false;
};

constexpr int kWidth = 32, kHeight = 16;

std::vector<FormatCase> AllFormats() {
    const Pixels plain = Quadrants(kWidth, kHeight);
    const Pixels holed = Quadrants(kWidth, kHeight, true);
    return {
        {"JpegBaseline", [=] { return EncodeJpeg(plain); }, ImageFormat::Jpeg, 12},
        {"JpegProgressive", [=] { return EncodeJpeg(plain, {.progressive = true}); },
         ImageFormat::Jpeg, 12},
        {"JpegAdobeCmyk", [=] { return EncodeJpeg(plain, {.cmyk = true}); }, ImageFormat::Jpeg, 12},
        {"Png", [=] { return EncodePng(holed); }, ImageFormat::Png, 0, true},
        {"Png16Bit", [=] { return EncodePng(plain, true); }, ImageFormat::Png, 0},
        {"Tiff", [=] { return EncodeTiff(plain); }, ImageFormat::Tiff, 0},
        {"GifWithTransparency", [=] { return EncodeGif(holed); }, ImageFormat::Gif, 0, true},
        {"GifInterlaced", [=] { return EncodeGif(plain, true); }, ImageFormat::Gif, 0},
        {"Bmp24BottomUp", [=] { return EncodeBmp(plain, 24); }, ImageFormat::Bmp, 0},
        {"Bmp8TopDown", [=] { return EncodeBmp(plain, 8); }, ImageFormat::Bmp, 0},
        {"Ppm", [=] { return EncodePnm(plain); }, ImageFormat::Pnm, 0},
    };
}

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

std::string CaseName(const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; }

// The decoder's answer as the cases below look at it: the bitmap, or the reason for none.
bool DecodeInto(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
                const DecodeLimits& limits = {}) {
    Result<Bitmap> decoded = DecodeImage(data, limits);
    bitmap = decoded ? std::move(*decoded) : Bitmap{};
    error = decoded ? std::string() : decoded.error().message;
    return decoded.ok();
}

bool DecodeFileInto(const std::string& path, Bitmap& bitmap, std::string& error) {
    Result<Bitmap> decoded = DecodeImageFile(path);
    bitmap = decoded ? std::move(*decoded) : Bitmap{};
    error = decoded ? std::string() : decoded.error().message;
    return decoded.ok();
}

void ExpectPixel(const Bitmap& bitmap, int x, int y, std::array<int, 4> expected, int tolerance) {
    const uint8_t* p = &bitmap.rgba[(size_t(y) * bitmap.width + x) * 4];
    for (int c = 0; c < 4; ++c)
        EXPECT_LE(std::abs(p[c] - expected[c]), tolerance)
            << "pixel " << x << "," << y << " component " << c << " is " << int(p[c]);
}

class DecodeEachFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeEachFormat, GivesTheQuadrantsRowsFromTheTop) {
    const FormatCase& c = GetParam();
    const Bytes file = c.make();
    EXPECT_EQ(DetectImageFormat(file), c.format);
    Bitmap bitmap;
    std::string error;
    ASSERT_TRUE(DecodeInto(file, bitmap, error)) << error;
    ASSERT_EQ(bitmap.width, kWidth);
    ASSERT_EQ(bitmap.height, kHeight);
    ASSERT_EQ(bitmap.rgba.size(), size_t(kWidth) * kHeight * 4);
    // The centre of each quadrant, away from the edges where JPEG blurs.
    ExpectPixel(bitmap, 8, 4, {255, 0, 0, 255}, c.tolerance);
    ExpectPixel(bitmap, 24, 4, {0, 255, 0, 255}, c.tolerance);
    ExpectPixel(bitmap, 8, 12, {0, 0, 255, 255}, c.tolerance);
    ExpectPixel(bitmap, 24, 12, {255, 255, 255, 255}, c.tolerance);
    if (c.transparentCorner) {
        EXPECT_EQ(bitmap.rgba[3], 0) << "the transparent corner keeps alpha 0";
        EXPECT_EQ(bitmap.rgba[(kWidth + 1) * 4 + 3], 0);
        EXPECT_EQ(bitmap.rgba[2 * 4 + 3], 255);
    }
}

TEST_P(DecodeEachFormat, ReadsTheSameFromAFileWhateverItsName) {
    const Bytes file = GetParam().make();
    // The name says GIF; the content decides.
    const std::string path = ::testing::TempDir() + "picture-" + GetParam().name + ".gif";
    WriteBytes(path, file);
    Bitmap fromFile, fromMemory;
    std::string error;
    ASSERT_TRUE(DecodeFileInto(path, fromFile, error)) << error;
    ASSERT_TRUE(DecodeInto(file, fromMemory, error)) << error;
    EXPECT_EQ(fromFile.rgba, fromMemory.rgba);
    std::remove(path.c_str());
}

TEST_P(DecodeEachFormat, RefusesAPictureAboveThePixelLimitBeforeDecoding) {
    Bitmap bitmap;
    std::string error;
    EXPECT_FALSE(DecodeInto(GetParam().make(), bitmap, error, {.maxPixels = kWidth * kHeight - 1}));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_TRUE(bitmap.rgba.empty());
    EXPECT_TRUE(DecodeInto(GetParam().make(), bitmap, error, {.maxPixels = kWidth * kHeight}));
}

TEST_P(DecodeEachFormat, FileCutInHalfGivesAnError) {
    Bytes file = GetParam().make();
    file.resize(file.size() / 2);
    Bitmap bitmap;
    std::string error;
    EXPECT_FALSE(DecodeInto(file, bitmap, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(bitmap.rgba.empty());
}

// Every length the download may have stopped at: an error or the whole picture, never a
// crash, a hang or a bitmap of another size (the sanitizer build watches the reads).
TEST_P(DecodeEachFormat, EveryTruncationFailsCleanlyOrGivesTheWholePicture) {
    const Bytes file = GetParam().make();
    for (size_t length = 0; length < file.size(); ++length) {
        const Bytes cut(file.begin(), file.begin() + static_cast<long>(length));
        Bitmap bitmap;
        std::string error;
        if (DecodeInto(cut, bitmap, error)) {
            EXPECT_EQ(bitmap.width, kWidth) << "length " << length;
            EXPECT_EQ(bitmap.height, kHeight) << "length " << length;
            EXPECT_EQ(bitmap.rgba.size(), size_t(kWidth) * kHeight * 4);
        } else {
            EXPECT_FALSE(error.empty()) << "length " << length;
            EXPECT_TRUE(bitmap.rgba.empty()) << "length " << length;
        }
    }
}

TEST_P(DecodeEachFormat, WrongFirstByteIsNotRecognised) {
    Bytes file = GetParam().make();
    file[0] ^= 0x5A;
    Bitmap bitmap;
    std::string error;
    EXPECT_EQ(DetectImageFormat(file), ImageFormat::Unknown);
    EXPECT_FALSE(DecodeInto(file, bitmap, error));
    EXPECT_NE(error.find("not a picture in a known format"), std::string::npos) << error;
}

// A picture larger than its box is reduced while it is decoded: each bitmap pixel is the
// picture pixel nearest its centre (JPEG is decoded at a smaller scale first), so the
// quadrants keep their colours.
TEST_P(DecodeEachFormat, IsReducedToTheSizeItIsAskedFor) {
    struct Reduction {
        DecodeLimits limits;
        int width, height;
    };
    const Reduction reductions[] = {
        {{.fitWidth = 8, .fitHeight = 4}, 8, 4},
        {{.fitWidth = 8, .fitHeight = 8}, 8, 8},  // each side on its own (a stretched box)
        {{.fitWidth = 8, .fitHeight = 8, .keepAspect = true}, 8, 4},
        {{.maxBitmapPixels = 32}, 8, 4},
        {{.fitWidth = 64, .fitHeight = 64}, kWidth, kHeight},  // never enlarged
    };
    const FormatCase& c = GetParam();
    for (const Reduction& r : reductions) {
        Bitmap bitmap;
        std::string error;
        ASSERT_TRUE(DecodeInto(c.make(), bitmap, error, r.limits)) << error;
        ASSERT_EQ(bitmap.width, r.width);
        ASSERT_EQ(bitmap.height, r.height);
        ASSERT_EQ(bitmap.rgba.size(), size_t(r.width) * r.height * 4);
        const int right = r.width * 3 / 4, bottom = r.height * 3 / 4;
        // A JPEG reduced by its DCT blurs the quadrant edges more.
        const int tolerance = c.format == ImageFormat::Jpeg ? 40 : 0;
        ExpectPixel(bitmap, right, 0, {0, 255, 0, 255}, tolerance);
        ExpectPixel(bitmap, 0, bottom, {0, 0, 255, 255}, tolerance);
        ExpectPixel(bitmap, right, bottom, {255, 255, 255, 255}, tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeEachFormat, ::testing::ValuesIn(AllFormats()), CaseName);

// Small files that declare a picture far beyond the limit (several of them beyond 4
// gigapixels, where width x height x 4 no longer fits 32 bits): refused from the header.
TEST(DecodeHostile, HugeDeclaredSizesAreRefusedFromTheHeader) {
    const Pixels plain = Quadrants(kWidth, kHeight);
    const std::vector<std::pair<std::string, Bytes>> cases{
        {"JPEG", DeclareSizeJpeg(EncodeJpeg(plain), 65500, 65500)},
        {"PNG", DeclareSizePng(EncodePng(plain), 1000000, 1000000)},
        {"PNG width only", DeclareSizePng(EncodePng(plain), 0x7FFFFFFF, 1)},
        {"GIF", DeclareSizeGif(EncodeGif(plain), 65535, 65535)},
        {"TIFF", DeclareSizeTiff(EncodeTiff(plain), 65535, 65535)},
        {"BMP", DeclareSizeBmp(EncodeBmp(plain), 100000, 100000)},
        {"BMP top-down", DeclareSizeBmp(EncodeBmp(plain), 0x7FFFFFFF, INT32_MIN)},
        {"PPM",
         [] {
             const std::string text = "P6\n4294967295 4294967295\n255\n\x01\x02\x03";
             return Bytes(text.begin(), text.end());
         }()},
    };
    for (const auto& [name, file] : cases) {
        Bitmap bitmap;
        std::string error;
        EXPECT_FALSE(DecodeInto(file, bitmap, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_TRUE(bitmap.rgba.empty()) << name;
    }
}

// Decompression bombs of 100 megapixels come back at the size asked for: the full picture
// (400 MB as RGBA) is never held, so this passes under a small address-space limit too.
TEST(DecodeHostile, BombsAreDecodedRowByRowIntoTheSmallBitmap) {
    const std::vector<std::pair<std::string, Bytes>> cases{
        {"PNG", PngBomb(10000, 10000)},
        {"interlaced PNG", PngBomb(10000, 10000, true)},
        {"TIFF", TiffBomb(10000, 10000)},
    };
    for (const auto& [name, file] : cases) {
        Bitmap bitmap;
        std::string error;
        ASSERT_TRUE(DecodeInto(file, bitmap, error, {.fitWidth = 300, .fitHeight = 200}))
            << name << ": " << error;
        EXPECT_EQ(bitmap.width, 300) << name;
        EXPECT_EQ(bitmap.height, 200) << name;
        ExpectPixel(bitmap, 150, 100, {255, 255, 255, 255}, 0);
        ExpectPixel(bitmap, 299, 199, {255, 255, 255, 255}, 0);
    }
}

TEST(DecodeHostile, EmptyAndForeignFilesGiveTheirReason) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "the file is empty"},
        {"<html><body>Internal Server Error</body></html>", "not a picture in a known format"},
        {"GIF8", "not a picture in a known format"},
        {"\xFF\xD8\xFF", "damaged JPEG picture"},
        {"\x89PNG\r\n\x1A\n", "damaged PNG picture"},
        {"GIF89a", "damaged GIF picture"},
        {"II*\0"s, "damaged TIFF picture"},
        {"BM", "damaged BMP picture"},
        {"P6\n", "damaged PGM/PPM picture"},
        {"P5 2 2 0\n\0\0\0\0"s, "damaged PGM/PPM picture"},
    };
    for (const auto& [content, reason] : cases) {
        Bitmap bitmap;
        std::string error;
        EXPECT_FALSE(DecodeInto(Bytes(content.begin(), content.end()), bitmap, error)) << content;
        EXPECT_NE(error.find(reason), std::string::npos) << content << " gave: " << error;
    }
}

// Pictures made by another encoder (ImageMagick; they also seed the decoder's fuzzing,
// behind three bytes that choose the limits and the box there): palette PNG, interlaced
// 16-bit PNG, progressive and CMYK JPEG, interlaced GIF with a transparent colour, LZW and
// plain TIFF, 24-bit and palette BMP, PPM and PGM. The sample server's logo seeds it too.
TEST(DecodeOtherEncoders, EverySeedPictureDecodesAtItsSize) {
    const std::filesystem::path folder =
        std::filesystem::path(VASTREL_SOURCE_DIR) / "fuzz" / "corpus" / "image_decoder";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find("logo") != std::string::npos) continue;
        const std::string seed = ReadFile(entry.path());
        ASSERT_GT(seed.size(), 3u) << entry.path();
        Bitmap bitmap;
        std::string error;
        EXPECT_TRUE(DecodeInto(Bytes(seed.begin() + 3, seed.end()), bitmap, error))
            << entry.path() << ": " << error;
        EXPECT_EQ(bitmap.width, 8) << entry.path();
        EXPECT_EQ(bitmap.height, 6) << entry.path();
        ++count;
    }
    EXPECT_GE(count, 13);
}

TEST(DecodeHostile, MissingFileGivesAnError) {
    Bitmap bitmap;
    std::string error;
    EXPECT_FALSE(DecodeFileInto(::testing::TempDir() + "no-such-picture.png", bitmap, error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
}

}  // namespace
}  // namespace tessaro::testing
