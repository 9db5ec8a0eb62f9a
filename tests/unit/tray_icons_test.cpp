// The two embedded tray images decode into 512 x 512 RGBA images that differ only in the tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "assets/embedded.hpp"
#include "tray/png_image.hpp"
#include "tray/tray.hpp"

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

// What the tray keeps: each image once, at the largest size a tray asks for, still transparent
// outside the tile, opaque inside it, and green or red in the tick.
TEST(TrayIcons, KeptAtTheTraySizeWithTheirLook) {
    auto icons = decode_tray_icons();
    ASSERT_TRUE(icons) << icons.error().text;
    for (const auto* image : {&icons->normal, &icons->error}) {
        EXPECT_EQ(image->width, tray_image_size);
        EXPECT_EQ(image->height, tray_image_size);
        ASSERT_EQ(image->pixels.size(), std::size_t(tray_image_size) * tray_image_size * 4);
        EXPECT_EQ(image->pixels[3], 0) << "corner";
        EXPECT_EQ(image->pixels[(std::size_t(64) * tray_image_size + 64) * 4 + 3], 255) << "centre";
    }
    // The tick's part of the picture (right half, middle band): greener in the normal image,
    // redder in the error one.
    long green = 0, red = 0;
    for (std::uint32_t y = 32; y < 96; ++y)
        for (std::uint32_t x = 64; x < 128; ++x) {
            std::size_t i = (std::size_t(y) * tray_image_size + x) * 4;
            green += int(icons->normal.pixels[i + 1]) - int(icons->error.pixels[i + 1]);
            red += int(icons->error.pixels[i]) - int(icons->normal.pixels[i]);
        }
    EXPECT_GT(green, 0);
    EXPECT_GT(red, 0);
}

struct ShrinkCase {
    const char* name;
    std::uint32_t width, height, longest, out_width, out_height;
};

class ShrinkRgba : public ::testing::TestWithParam<ShrinkCase> {};

// A flat opaque colour stays that colour, whatever the scale; sizes keep the aspect ratio.
TEST_P(ShrinkRgba, KeepsAspectAndColour) {
    const ShrinkCase& c = GetParam();
    platform::RgbaImage image{c.width, c.height, {}};
    for (std::size_t i = 0; i < std::size_t(c.width) * c.height; ++i) image.pixels.insert(image.pixels.end(), {200, 40, 90, 255});
    auto out = shrink_rgba(image, c.longest);
    EXPECT_EQ(out.width, c.out_width);
    EXPECT_EQ(out.height, c.out_height);
    ASSERT_EQ(out.pixels.size(), std::size_t(c.out_width) * c.out_height * 4);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        ASSERT_NEAR(out.pixels[i], 200, 1) << i;
        ASSERT_NEAR(out.pixels[i + 1], 40, 1) << i;
        ASSERT_NEAR(out.pixels[i + 2], 90, 1) << i;
        ASSERT_EQ(out.pixels[i + 3], 255) << i;
    }
}

const ShrinkCase shrink_cases[] = {
    {"square", 512, 512, 128, 128, 128},
    {"wide", 512, 256, 128, 128, 64},
    {"tall", 100, 400, 50, 12, 50},
    {"smaller_is_kept", 64, 64, 128, 64, 64},
    {"thin_keeps_a_pixel", 1000, 2, 10, 10, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShrinkRgba, ::testing::ValuesIn(shrink_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace malvek
