#pragma once
// The Windows window's place: its normal (restored) frame rectangle and whether it is maximised,
// as GetWindowPlacement gives them.
#include <windows.h>

#include <optional>

#include "platform/window_place.hpp"

namespace malvek::platform::win {

// Puts `hwnd` (not shown yet) at `place`'s normal rectangle; the caller shows it maximised the
// first time when `place` says so.
void place_window(HWND hwnd, const WindowPlace& place);

// Where `hwnd` is now (minimised: where it comes back to); nothing when the system cannot say.
std::optional<WindowPlace> window_place_of(HWND hwnd);

}  // namespace malvek::platform::win
