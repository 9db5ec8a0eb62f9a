// The two embedded tray images decode into 512 x 512 RGBA images that differ only in the tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "assets/embedded.hpp"
#include "tray/png_image.hpp"

namespace malvek {
namespace {

TEST(TrayIcons, EmbeddedImagesDecodeAndDifferOnlyInTheTick) {
    auto normal = decode_png_rgba(embedded::icon_png());
    auto error = decode_png_rgba(embedded::icon_error_png());
    ASSERT_TRUE(normal);
    ASSERT_TRUE(error);
    for (const auto* image : {&*normal, &*error}) {
        EXPECT_EQ(image->width, 512u);
        EXPECT_EQ(image->height, 512u);
        EXPECT_EQ(image->pixels.size(), 512u * 512u * 4u);
    }
    // Every differing pixel lies in the tick, right of the centre line: green there in the
    // normal image, red in the error image.
    std::uint32_t min_x = 512, max_x = 0, min_y = 512, max_y = 0, differing = 0, greener = 0, redder = 0;
    for (std::uint32_t y = 0; y < 512; ++y)
        for (std::uint32_t x = 0; x < 512; ++x) {
            std::size_t i = (std::size_t(y) * 512 + x) * 4;
            const std::uint8_t* n = &normal->pixels[i];
            const std::uint8_t* e = &error->pixels[i];
            if (std::equal(n, n + 4, e)) continue;
            ++differing;
            min_x = std::min(min_x, x), max_x = std::max(max_x, x);
            min_y = std::min(min_y, y), max_y = std::max(max_y, y);
            greener += n[1] > e[1];
            redder += e[0] > n[0];
        }
    auto bounds = ::testing::Message()
                  << "differences in x " << min_x << ".." << max_x << ", y " << min_y << ".." << max_y;
    ASSERT_GT(differing, 0u) << "the error image must look different";
    EXPECT_GE(min_x, 256u) << bounds;
    EXPECT_LT(max_y, 384u) << bounds;
    EXPECT_GE(min_y, 128u) << bounds;
    EXPECT_GT(greener, differing * 9 / 10);
    EXPECT_GT(redder, differing * 9 / 10);
    // Rows top to bottom: the top-left corner is outside the rounded tile, so transparent.
    EXPECT_EQ(normal->pixels[3], 0);
    EXPECT_EQ(error->pixels[3], 0);
    std::size_t centre = (256u * 512u + 256u) * 4u;
    EXPECT_EQ(normal->pixels[centre + 3], 255);
    EXPECT_EQ(error->pixels[centre + 3], 255);
}

TEST(TrayIcons, DamagedPngIsRejected) {
    auto png = embedded::icon_png();
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 100);
    EXPECT_FALSE(decode_png_rgba(truncated));
    std::vector<std::uint8_t> not_png(64, 0x42);
    EXPECT_FALSE(decode_png_rgba(not_png));
    EXPECT_FALSE(decode_png_rgba({}));
}

}  // namespace
}  // namespace malvek
