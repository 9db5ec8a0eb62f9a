// The pieces of the main window that need no webview: its icon from RGBA pixels and its size for
// a client area given in logical pixels.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "assets/embedded.hpp"
#include "platform/windows/dpi.hpp"
#include "platform/windows/window_icon.hpp"

namespace {

using malvek::platform::dpi_for_window;
using malvek::platform::icon_from_rgba;
using malvek::platform::window_size_for_client;


// The icon's colour bitmap read back as RGBA rows, top row first.
std::vector<std::uint8_t> icon_rgba(HICON icon, int width, int height) {
    ICONINFO info{};
    // An empty result can't equal the pixels a test compares it with, so a failed read fails that
    // test.
    if (!GetIconInfo(icon, &info)) return {};
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof request.bmiHeader;
    request.bmiHeader.biWidth = width;
    // A negative height asks for the top row first; a positive one would give the rows bottom up.
    request.bmiHeader.biHeight = -height;
    request.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding, so the buffer is exactly width * height * 4 bytes, 1024
    // for a 16 by 16 icon.
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    HDC dc = GetDC(nullptr);
    int rows = GetDIBits(dc, info.hbmColor, 0, UINT(height), bgra.data(), &request, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // GetIconInfo makes new bitmaps that the caller must delete; they go before the row check so
    // that a short read does not leak them.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    if (rows != height) return {};
    // GDI gives blue, green, red, alpha; swapping bytes 0 and 2 of each pixel makes it RGBA.
    for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    return bgra;
}

TEST(WindowIcon, KeepsEveryPixelWithItsChannelsAndRowOrder) {
    // Each pixel different, each channel different, so a swap or a flip shows.
    std::vector<std::uint8_t> rgba(16 * 16 * 4);
    // Pixel 1 is (1, 254, 7, 255). The third channel wraps at 256, so pixel 37 has 259 - 256 = 3
    // there. Alpha is 255 in the upper eight rows and runs from 128 to 255 in the lower eight, so
    // both opaque and half-transparent pixels must survive.
    for (int i = 0; i < 16 * 16; ++i) {
        rgba[i * 4 + 0] = std::uint8_t(i);
        rgba[i * 4 + 1] = std::uint8_t(255 - i);
        rgba[i * 4 + 2] = std::uint8_t(i * 7);
        rgba[i * 4 + 3] = std::uint8_t(i < 128 ? 255 : i);
    }
    HICON icon = icon_from_rgba(rgba, 16, 16);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon_rgba(icon, 16, 16), rgba);
    DestroyIcon(icon);
}

TEST(WindowIcon, TheEmbeddedWindowIconMakesAnIcon) {
    ASSERT_EQ(malvek::embedded::window_icon_rgba().size(), 16u * 16u * 4u);
    HICON icon = icon_from_rgba(malvek::embedded::window_icon_rgba(), 16, 16);
    ASSERT_NE(icon, nullptr);
    auto back = icon_rgba(icon, 16, 16);
    auto source = malvek::embedded::window_icon_rgba();
    EXPECT_EQ(back, std::vector<std::uint8_t>(source.begin(), source.end()));
    DestroyIcon(icon);
}

TEST(WindowIcon, RefusesABufferTooShortForItsSize) {
    // One byte short of the 1024 needed.
    std::vector<std::uint8_t> rgba(16 * 16 * 4 - 1, 0xFF);
    EXPECT_EQ(icon_from_rgba(rgba, 16, 16), nullptr);
    // Zero width needs no bytes at all, so a length check alone would let this through.
    EXPECT_EQ(icon_from_rgba(rgba, 0, 16), nullptr);
}

TEST(WindowSize, TheClientAreaComesOutAtTheLogicalSizeScaledForTheMonitor) {
    const DWORD style = WS_OVERLAPPEDWINDOW;
    HWND window = CreateWindowExW(0, L"STATIC", L"size", style, CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    const UINT dpi = dpi_for_window(window);
    ASSERT_GE(dpi, 96u);
    SIZE size = window_size_for_client(1340, 900, style, 0, dpi);
    // SWP_NOMOVE ignores the 0, 0 position: the window stays where its DPI was read.
    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    RECT client{};
    ASSERT_TRUE(GetClientRect(window, &client));
    // 96 DPI is 100 %, so at 144 the client area must be 2010 by 1350.
    EXPECT_EQ(client.right - client.left, MulDiv(1340, int(dpi), 96));
    EXPECT_EQ(client.bottom - client.top, MulDiv(900, int(dpi), 96));
    DestroyWindow(window);
}

TEST(WindowSize, ScalesWithTheDpi) {
    SIZE at_100 = window_size_for_client(1340, 900, WS_OVERLAPPEDWINDOW, 0, 96);
    SIZE at_150 = window_size_for_client(1340, 900, WS_OVERLAPPEDWINDOW, 0, 144);
    SIZE at_200 = window_size_for_client(1340, 900, WS_OVERLAPPEDWINDOW, 0, 192);
    // The client area grows with the scale; the frame around it adds something at every scale.
    EXPECT_GT(at_100.cx, 1340);
    EXPECT_GT(at_100.cy, 900);
    // From 100 % to 150 % the client area grows by 2010 - 1340 = 670 and 1350 - 900 = 450; the
    // frame may grow too, hence "at least".
    EXPECT_GE(at_150.cx - at_100.cx, 670);
    EXPECT_GE(at_150.cy - at_100.cy, 450);
    EXPECT_GE(at_200.cx, 2 * 1340);
    EXPECT_GE(at_200.cy, 2 * 900);
}

}  // namespace
