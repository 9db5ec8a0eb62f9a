// The two embedded tray images decode into distinct 512 x 512 RGBA images.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "assets/embedded.hpp"
#include "tray/png_image.hpp"

namespace malvek {
namespace {

TEST(TrayIcons, EmbeddedImagesDecodeToDistinct512SquareRgba) {
    auto normal = decode_png_rgba(embedded::icon_png());
    auto error = decode_png_rgba(embedded::icon_error_png());
    ASSERT_TRUE(normal);
    ASSERT_TRUE(error);
    for (const auto* image : {&*normal, &*error}) {
        EXPECT_EQ(image->width, 512u);
        EXPECT_EQ(image->height, 512u);
        EXPECT_EQ(image->pixels.size(), 512u * 512u * 4u);
    }
    EXPECT_NE(normal->pixels, error->pixels) << "the error image must look different";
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
