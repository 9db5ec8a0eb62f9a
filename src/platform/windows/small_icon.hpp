#pragma once
// System icons made from the shell's RGBA images.
#include <windows.h>

#include "base/error.hpp"
#include "platform/tray.hpp"

namespace malvek::platform::win {

// An icon of `width` × `height` made from `image` by area averaging; the caller owns it
// (DestroyIcon).
Result<HICON> create_icon(const RgbaImage& image, int width, int height);

// An icon of the system's small-icon size (the notification area's), as create_icon makes it.
Result<HICON> create_small_icon(const RgbaImage& image);

}  // namespace malvek::platform::win
