/*
 * Makes icon handles in two ways: RGBA pixels are copied into a 32-bit bitmap that the system
 * turns into an icon, or an image is loaded from a module's resources. Both give null on failure.
 */
#include "platform/windows/window_icon.hpp"

#include <vector>

namespace malvek::platform {

HICON icon_from_rgba(std::span<const std::uint8_t> rgba, int width, int height) {
    // The sides are widened before they are multiplied, so a large size does not overflow int; 16
    // x 16 needs 1024 bytes.
    if (width <= 0 || height <= 0 || rgba.size() < std::size_t(width) * std::size_t(height) * 4) return nullptr;

    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = width;
    header.bV5Height = -height;  // top-down, as the pixels come
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;

    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0, n = std::size_t(width) * std::size_t(height); i < n; ++i) {
        // The masks above put blue in the lowest byte, so red and blue change places: RGBA 10 20
        // 30 FF is stored as 30 20 10 FF.
        out[i * 4 + 0] = rgba[i * 4 + 2];  // B
        out[i * 4 + 1] = rgba[i * 4 + 1];  // G
        out[i * 4 + 2] = rgba[i * 4 + 0];  // R
        out[i * 4 + 3] = rgba[i * 4 + 3];  // A
    }
    GdiFlush();

    // With a 32-bit colour bitmap the alpha channel decides; the mask only has to exist.
    std::vector<std::uint8_t> mask_bits(std::size_t((width + 15) / 16 * 2) * std::size_t(height), 0);
    // One bit per pixel, each row padded to 16 bits: a width of 17 takes 4 bytes a row.
    HBITMAP mask = CreateBitmap(width, height, 1, 1, mask_bits.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
    // CreateIconIndirect copies both bitmaps, so they are still ours to delete, whether it
    // succeeded or not.
    DeleteObject(color);
    if (mask) DeleteObject(mask);
    return icon;
}

HICON icon_from_group(HMODULE module, int group, int size) {
    return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(group), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace malvek::platform
