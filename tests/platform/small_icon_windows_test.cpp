// Icons made from RGBA images: what the system draws from them, alpha included.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/windows/small_icon.hpp"

namespace malvek::platform::win {
namespace {

// 64 × 64: the left half opaque blue, the right half red at half alpha, the bottom rows clear.
RgbaImage test_image() {
    RgbaImage image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = &image.pixels[(y * 64 + x) * 4];
            if (y >= 48) continue;  // transparent
            if (x < 32) std::memcpy(p, std::array<std::uint8_t, 4>{0, 0, 255, 255}.data(), 4);
            else std::memcpy(p, std::array<std::uint8_t, 4>{255, 0, 0, 128}.data(), 4);
        }
    return image;
}

// Draws `icon` onto an opaque white 16 × 16 surface and returns its pixels (B, G, R, X).
std::vector<std::array<int, 3>> draw_on_white(HICON icon) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 16;
    info.bmiHeader.biHeight = -16;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP surface = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, surface);
    std::memset(bits, 0xFF, 16 * 16 * 4);
    DrawIconEx(dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
    GdiFlush();
    std::vector<std::array<int, 3>> out;
    auto* p = static_cast<const std::uint8_t*>(bits);
    for (int i = 0; i < 16 * 16; ++i) out.push_back({p[i * 4 + 2], p[i * 4 + 1], p[i * 4 + 0]});  // R, G, B
    SelectObject(dc, old);
    DeleteObject(surface);
    DeleteDC(dc);
    return out;
}

TEST(SmallIcon, DrawsWithStraightAlphaOverWhatIsBehind) {
    auto icon = create_icon(test_image(), 16, 16);
    ASSERT_TRUE(icon) << icon.error().text;
    auto pixels = draw_on_white(*icon);
    auto at = [&](int x, int y) { return pixels[y * 16 + x]; };
    EXPECT_EQ(at(3, 3), (std::array<int, 3>{0, 0, 255})) << "opaque blue";
    // Red at alpha 128 over white: 255 for red, about half for green and blue.
    auto half = at(12, 3);
    EXPECT_EQ(half[0], 255);
    EXPECT_NEAR(half[1], 127, 2);
    EXPECT_NEAR(half[2], 127, 2);
    EXPECT_EQ(at(3, 14), (std::array<int, 3>{255, 255, 255})) << "transparent rows show the background";
    DestroyIcon(*icon);
}

TEST(SmallIcon, HasTheSizeAskedForAndAMaskOfItsClearPixels) {
    auto icon = create_icon(test_image(), 16, 16);
    ASSERT_TRUE(icon) << icon.error().text;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(*icon, &info));
    EXPECT_TRUE(info.fIcon);
    BITMAP color{}, mask{};
    ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof color, &color));
    ASSERT_TRUE(GetObjectW(info.hbmMask, sizeof mask, &mask));
    EXPECT_EQ(color.bmWidth, 16);
    EXPECT_EQ(color.bmHeight, 16);
    EXPECT_EQ(color.bmBitsPixel, 32);
    EXPECT_EQ(mask.bmBitsPixel, 1);

    // Programs that draw without alpha go by the mask: set where the image is clear.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } mono{};
    mono.header.biSize = sizeof(BITMAPINFOHEADER);
    mono.header.biWidth = 16;
    mono.header.biHeight = -16;
    mono.header.biPlanes = 1;
    mono.header.biBitCount = 1;
    std::vector<std::uint8_t> rows(16 * 4);  // 32-bit aligned rows
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_EQ(GetDIBits(dc, info.hbmMask, 0, 16, rows.data(), reinterpret_cast<BITMAPINFO*>(&mono), DIB_RGB_COLORS), 16);
    DeleteDC(dc);
    auto bit = [&](int x, int y) { return (rows[y * 4 + x / 8] >> (7 - x % 8)) & 1; };
    EXPECT_EQ(bit(3, 3), 0);
    EXPECT_EQ(bit(12, 3), 0);
    EXPECT_EQ(bit(3, 14), 1);
    EXPECT_EQ(bit(12, 15), 1);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(*icon);
}

TEST(SmallIcon, TheTraySizeIsTheSystemsSmallIconSize) {
    auto icon = create_small_icon(test_image());
    ASSERT_TRUE(icon) << icon.error().text;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(*icon, &info));
    BITMAP color{};
    GetObjectW(info.hbmColor, sizeof color, &color);
    EXPECT_EQ(color.bmWidth, GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(color.bmHeight, GetSystemMetrics(SM_CYSMICON));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(*icon);
    EXPECT_FALSE(create_small_icon(RgbaImage{}));
}

}  // namespace
}  // namespace malvek::platform::win
