/*
 * Turns an RGBA image into an icon handle by scaling it to BGRA pixels, copying them into a 32-bit
 * color bitmap, deriving a one-bit mask from their alpha and joining the two bitmaps with
 * CreateIconIndirect. create_small_icon only picks the size and leaves the work to create_icon.
 * The bitmaps are temporary; the icon is what the caller receives.
 */
#include "platform/windows/small_icon.hpp"

#include <cstring>
#include <vector>

#include "platform/windows/icon_pixels.hpp"
#include "platform/windows/os_error.hpp"

namespace malvek::platform::win {
namespace {

// The AND mask for programs that draw without alpha: a set bit leaves the screen showing through.
std::vector<BYTE> mask_bits(const std::vector<std::uint8_t>& bgra, int width, int height) {
    // Width 16 gives 2 bytes and width 17 gives 4, the row layout CreateBitmap expects.
    const int stride = (width + 15) / 16 * 2;  // monochrome rows are padded to 16 bits
    std::vector<BYTE> bits(std::size_t(stride) * height, 0);
    // Only alpha 0 sets a bit, with the leftmost pixel highest: x = 10 lands in byte 1 as 0x20.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (bgra[(std::size_t(y) * width + x) * 4 + 3] == 0) bits[std::size_t(y) * stride + x / 8] |= 0x80 >> (x % 8);
    return bits;
}

}  // namespace

Result<HICON> create_icon(const RgbaImage& image, int width, int height) {
    if (width <= 0 || height <= 0) return fail("an icon needs a positive size");
    auto bgra = scale_to_icon_bgra(image, std::uint32_t(width), std::uint32_t(height));
    if (!bgra) return std::unexpected(bgra.error());

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows, as the image has them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (screen) ReleaseDC(nullptr, screen);
    if (!color || !bits) return fail("CreateDIBSection failed: " + win32_error_text(GetLastError()));
    // Icons take straight (not premultiplied) alpha.
    std::memcpy(bits, bgra->data(), bgra->size());
    GdiFlush();

    std::vector<BYTE> mask_data = mask_bits(*bgra, width, height);
    HBITMAP mask = CreateBitmap(width, height, 1, 1, mask_data.data());
    if (!mask) {
        // Saved first, because DeleteObject can change the last error.
        DWORD error = GetLastError();
        DeleteObject(color);
        return fail("CreateBitmap failed: " + win32_error_text(error));
    }

    ICONINFO icon_info{};
    icon_info.fIcon = TRUE;
    icon_info.hbmMask = mask;
    icon_info.hbmColor = color;
    HICON icon = CreateIconIndirect(&icon_info);
    DWORD error = GetLastError();
    // The icon holds its own copies of both bitmaps, so they are deleted whether or not it was
    // made.
    DeleteObject(mask);
    DeleteObject(color);
    if (!icon) return fail("CreateIconIndirect failed: " + win32_error_text(error));
    return icon;
}

Result<HICON> create_small_icon(const RgbaImage& image) {
    int width = GetSystemMetrics(SM_CXSMICON);
    int height = GetSystemMetrics(SM_CYSMICON);
    // GetSystemMetrics returns 0 on failure; 16 keeps create_icon from rejecting the size.
    return create_icon(image, width > 0 ? width : 16, height > 0 ? height : 16);
}

}  // namespace malvek::platform::win
