// The printer's picture cache: the same bytes under the same limits are decoded once; any
// other bytes or limits get a bitmap (and an id) of their own; refused and oversized
// pictures are not kept.

#include "render/PictureCache.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TestPictures.h"

namespace tessaro {
namespace {

using testing::Bytes;
using testing::EncodeJpeg;
using testing::EncodePng;
using testing::Quadrants;

DecodeLimits Fit(uint32_t width, uint32_t height) {
    DecodeLimits limits;
    limits.fitWidth = width;
    limits.fitHeight = height;
    return limits;
}

TEST(PictureCache, TheSamePictureInTheSameBoxIsDecodedOnce) {
    PictureCache cache;
    const Bytes logo = EncodeJpeg(Quadrants(64, 32));
    const auto first = cache.decode(logo, Fit(16, 16));
    const auto again = cache.decode(logo, Fit(16, 16));
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->get(), again->get());
    EXPECT_FALSE((*first)->id.empty());
    const Result<Bitmap> direct = DecodeImage(logo, Fit(16, 16));
    ASSERT_TRUE(direct);
    EXPECT_EQ((*first)->width, direct->width);
    EXPECT_EQ((*first)->height, direct->height);
    EXPECT_EQ((*first)->rgba, direct->rgba);
}

TEST(PictureCache, OtherBytesOrLimitsGetABitmapAndAnIdOfTheirOwn) {
    PictureCache cache;
    const Bytes logo = EncodeJpeg(Quadrants(64, 32));
    const Bytes png = EncodePng(Quadrants(64, 32));
    DecodeLimits aspect = Fit(16, 16);
    aspect.keepAspect = true;
    const std::vector<std::pair<Bytes, DecodeLimits>> cases = {
        {logo, Fit(16, 16)}, {logo, Fit(32, 16)}, {logo, aspect}, {logo, {}}, {png, Fit(16, 16)},
    };
    std::set<const Bitmap*> bitmaps;
    std::set<std::string> ids;
    for (const auto& [bytes, limits] : cases) {
        const auto bitmap = cache.decode(bytes, limits);
        ASSERT_TRUE(bitmap);
        bitmaps.insert(bitmap->get());
        ids.insert((*bitmap)->id);
        const Result<Bitmap> direct = DecodeImage(bytes, limits);
        ASSERT_TRUE(direct);
        EXPECT_EQ((*bitmap)->rgba, direct->rgba);
    }
    EXPECT_EQ(bitmaps.size(), cases.size());
    EXPECT_EQ(ids.size(), cases.size());
    // Another copy of bytes seen before finds their bitmap.
    const auto hit = cache.decode(Bytes(png), Fit(16, 16));
    ASSERT_TRUE(hit);
    EXPECT_EQ(bitmaps.count(hit->get()), 1u);
}

TEST(PictureCache, RefusedAndOversizedPicturesAreNotKept) {
    PictureCache cache;
    Bytes damaged = EncodeJpeg(Quadrants(64, 32));
    damaged.resize(20);
    for (int round = 0; round < 2; ++round) EXPECT_FALSE(cache.decode(damaged, {}));
    EXPECT_EQ(cache.keptBytes(), 0u);

    // 2100 x 2100 pixels take more than the cache keeps in all.
    const Bytes large = EncodePng(Quadrants(2100, 2100));
    const auto first = cache.decode(large, {});
    const auto again = cache.decode(large, {});
    ASSERT_TRUE(first && again);
    EXPECT_EQ((*first)->width, 2100);
    EXPECT_NE(first->get(), again->get());
    EXPECT_EQ(cache.keptBytes(), 0u);
}

}  // namespace
}  // namespace tessaro
