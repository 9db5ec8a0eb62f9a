#pragma once
// Icons made from RGBA pixels.
#include <windows.h>

#include <cstdint>
#include <span>

namespace malvek::platform {

// A `width` x `height` icon from 8-bit RGBA rows, top row first, with its alpha channel; nothing
// when the buffer is too short or the system refuses. The caller destroys it with DestroyIcon.
HICON icon_from_rgba(std::span<const std::uint8_t> rgba, int width, int height);

// The id of the shell's icon group in its resources (the first icon, which Explorer shows too).
inline constexpr int shell_icon_group_id = 32512;

// The image of `module`'s icon group `group` that fits `size` pixels best, scaled by the system
// when the group has no image of that size; nothing when there is no such group. The caller
// destroys it with DestroyIcon.
HICON icon_from_group(HMODULE module, int group, int size);

}  // namespace malvek::platform
