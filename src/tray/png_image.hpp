#pragma once
// PNG files into RGBA pixels.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/tray.hpp"

namespace malvek {

// 8-bit RGBA, rows top to bottom, whatever the file's own colour type; nothing when the bytes
// are not a PNG image that decodes.
std::optional<platform::RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// The image with its longer side at `longest` pixels (aspect kept), resampled with alpha
// weighting in sRGB; an image no larger comes back as it is.
platform::RgbaImage shrink_rgba(platform::RgbaImage image, std::uint32_t longest);

}  // namespace malvek
