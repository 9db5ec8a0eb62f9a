// Scaling the 512-pixel tray images down to the notification area's icon size.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "platform/windows/icon_pixels.hpp"

namespace malvek::platform::win {
namespace {

// Checks the scaler that turns an RGBA image into the B, G, R, A bytes of an icon. The tests build
// synthetic images with filled and set_pixel, pass them to scale_to_icon_bgra and read the result
// through out_pixel, so expected values list blue first while the inputs list red first. Between
// them they pin down averaging over the covered area, weighting of colour by alpha, an exact copy
// at equal size, and an error for input that cannot be scaled.
RgbaImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::uint8_t a) {
    RgbaImage image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
    return image;
}

void set_pixel(RgbaImage& image, std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> rgba) {
    // Rows are stored top to bottom without padding, four bytes a pixel: in a 512-wide image (3,
    // 2) starts at byte (2 * 512 + 3) * 4 = 4108. Nothing checks the bounds, so x and y must lie
    // inside the image.
    std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + (std::size_t(y) * image.width + x) * 4);
}

// B, G, R, A of the output pixel at (x, y).
std::array<int, 4> out_pixel(const std::vector<std::uint8_t>& bgra, std::uint32_t width, std::uint32_t x,
                             std::uint32_t y) {
    const std::uint8_t* p = &bgra[(std::size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(IconPixels, OneBitCheckerboardAveragesToGreyAtEveryTraySize) {
    // Nearest-neighbour sampling would give pure black or white pixels here.
    RgbaImage board = filled(512, 512, 0, 0, 0, 255);
    for (std::uint32_t y = 0; y < 512; ++y)
        for (std::uint32_t x = 0; x < 512; ++x)
            if ((x + y) % 2) set_pixel(board, x, y, {255, 255, 255, 255});
    for (std::uint32_t size : {16u, 20u, 24u, 32u}) {
        auto out = scale_to_icon_bgra(board, size, size);
        ASSERT_TRUE(out) << out.error().text;
        ASSERT_EQ(out->size(), std::size_t(size) * size * 4);
        for (std::uint32_t y = 0; y < size; ++y)
            for (std::uint32_t x = 0; x < size; ++x) {
                auto p = out_pixel(*out, size, x, y);
                // At 16 and 32 an output pixel covers whole source pixels, half of them white,
                // which gives 127.5. At 20 and 24 it covers 25.6 or 21.33 columns, and the cut-off
                // edge pixels shift the average slightly; the tolerance of 3 allows for that and
                // for rounding.
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 128, 3) << "size " << size << " at " << x << "," << y;
                EXPECT_EQ(p[3], 255);
            }
    }
}

TEST(IconPixels, TransparentPixelsLendNoColourToTheirNeighbours) {
    // Left of column 250 opaque red, right of it transparent green; at 24 px the output column 11
    // covers source columns 234.7 to 256, so it is partly covered.
    RgbaImage image = filled(512, 512, 0, 255, 0, 0);
    for (std::uint32_t y = 0; y < 512; ++y)
        for (std::uint32_t x = 0; x < 250; ++x) set_pixel(image, x, y, {255, 0, 0, 255});
    auto out = scale_to_icon_bgra(image, 24, 24);
    ASSERT_TRUE(out) << out.error().text;
    auto edge = out_pixel(*out, 24, 11, 5);
    // The red part is (250 - 234.67) / 21.33 = 0.719 of the column, so alpha is 183. Red itself
    // stays 255, because colour is averaged by alpha and the clear green weighs nothing.
    EXPECT_EQ(edge, (std::array<int, 4>{0, 0, 255, int(std::lround((250 - 11 * 512.0 / 24) / (512.0 / 24) * 255))}));
    EXPECT_EQ(out_pixel(*out, 24, 3, 5), (std::array<int, 4>{0, 0, 255, 255}));
    // A fully clear result has zero colour too, not the green its source pixels carry.
    EXPECT_EQ(out_pixel(*out, 24, 20, 5), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(IconPixels, HalfTransparentColourKeepsItsHueAndAlpha) {
    auto out = scale_to_icon_bgra(filled(512, 512, 10, 200, 30, 128), 20, 20);
    ASSERT_TRUE(out) << out.error().text;
    for (std::uint32_t i = 0; i < 20 * 20; ++i) {
        auto p = out_pixel(*out, 20, i % 20, i / 20);
        ASSERT_EQ(p, (std::array<int, 4>{30, 200, 10, 128})) << "pixel " << i;
    }
}

TEST(IconPixels, SameSizeKeepsEveryPixelAndSwapsRedAndBlue) {
    RgbaImage image = filled(16, 16, 0, 0, 0, 255);
    std::srand(7);
    for (auto& byte : image.pixels) byte = std::uint8_t(std::rand());
    // Alpha must be opaque here: a clear pixel loses its colour in scaling, so random alpha would
    // break the byte-for-byte comparison.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    auto out = scale_to_icon_bgra(image, 16, 16);
    ASSERT_TRUE(out) << out.error().text;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        EXPECT_EQ((*out)[i + 0], image.pixels[i + 2]);
        EXPECT_EQ((*out)[i + 1], image.pixels[i + 1]);
        EXPECT_EQ((*out)[i + 2], image.pixels[i + 0]);
        EXPECT_EQ((*out)[i + 3], 255);
    }
}

TEST(IconPixels, ImagesThatDoNotHoldTheirPixelsAreRefused) {
    struct Case {
        const char* what;
        RgbaImage image;
        std::uint32_t size;
    };
    RgbaImage short_buffer = filled(4, 4, 1, 2, 3, 4);
    // Leaves 63 of the 64 bytes that 4 × 4 pixels need.
    short_buffer.pixels.pop_back();
    const Case cases[] = {
        {"empty image", RgbaImage{0, 0, {}}, 16},
        {"buffer one byte short", short_buffer, 16},
        {"zero target size", filled(4, 4, 1, 2, 3, 4), 0},
    };
    for (const Case& c : cases) EXPECT_FALSE(scale_to_icon_bgra(c.image, c.size, c.size)) << c.what;
}

}  // namespace
}  // namespace malvek::platform::win
