#pragma once
// Icons made from RGBA pixels.
#include <windows.h>

#include <cstdint>
#include <span>

namespace malvek::platform {

// A `width` x `height` icon from 8-bit RGBA rows, top row first, with its alpha channel; nothing
// when the buffer is too short or the system refuses. The caller destroys it with DestroyIcon.
HICON icon_from_rgba(std::span<const std::uint8_t> rgba, int width, int height);

}  // namespace malvek::platform
