#pragma once
// Turns the shell's RGBA images into the pixels of a small system icon.
#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "platform/tray.hpp"

namespace malvek::platform::win {

// Scales `image` to width × height by area averaging (each output pixel is the coverage-weighted
// mean of the source pixels under it, computed on premultiplied colour so that transparent pixels
// lend no colour), and returns rows top to bottom in B, G, R, A order with straight alpha, as a
// 32-bit icon bitmap holds them. Fails on an empty or inconsistent image.
Result<std::vector<std::uint8_t>> scale_to_icon_bgra(const RgbaImage& image, std::uint32_t width,
                                                     std::uint32_t height);

}  // namespace malvek::platform::win
