#pragma once
// The Linux window's place: given before the window is first shown, reported once it settles.
#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "platform/window_place.hpp"

namespace malvek::platform::linux_desktop {

// Puts `window` (not shown yet) at `place`, and tells `changed` where it is after each move,
// resize or change of maximised state, once that has settled for half a second (a drag is many
// moves), and at once when the window goes. A window never placed reports nothing. Main thread.
void keep_window_place(GtkWindow* window, const std::optional<WindowPlace>& place,
                       std::function<void(const WindowPlace&)> changed);

}  // namespace malvek::platform::linux_desktop
