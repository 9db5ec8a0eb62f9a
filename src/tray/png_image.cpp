/*
 * Decodes a PNG held in memory into RGBA pixels and scales such images down. Both work on tightly
 * packed rows of four bytes per pixel, so the output of one can go straight into the other.
 */
#include "tray/png_image.hpp"

#include <climits>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

#include <algorithm>

namespace malvek {

std::optional<platform::RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
    // stb_image takes the length as an int, so a larger size would not survive the cast.
    if (png.empty() || png.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    int width = 0, height = 0, channels = 0;
    // The final 4 forces four channels; `channels` only receives the file's own count.
    stbi_uc* pixels =
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
    if (!pixels) return std::nullopt;
    platform::RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
    stbi_image_free(pixels);
    return image;
}

platform::RgbaImage shrink_rgba(platform::RgbaImage image, std::uint32_t longest) {
    const std::uint32_t largest = std::max(image.width, image.height);
    if (longest == 0 || largest <= longest) return image;
    platform::RgbaImage out;
    // The product needs 64 bits before the division. For 1000x3 and longest 64, the width is 64
    // and the height 3 * 64 / 1000 = 0, raised to 1.
    out.width = std::max<std::uint32_t>(1, std::uint32_t(std::uint64_t(image.width) * longest / largest));
    out.height = std::max<std::uint32_t>(1, std::uint32_t(std::uint64_t(image.height) * longest / largest));
    out.pixels.resize(std::size_t(out.width) * out.height * 4);
    // Strides of 0 mean packed rows; 3 is the alpha channel's index.
    stbir_resize_uint8_srgb(image.pixels.data(), int(image.width), int(image.height), 0, out.pixels.data(),
                            int(out.width), int(out.height), 0, 4, 3, 0);
    return out;
}

}  // namespace malvek
