#pragma once
// Where a window is: kept when it closes or moves, given back at the next start.
#include <vector>

namespace malvek::platform {

// In the desktop's own terms: on Linux the frame's position and the content's size in GTK's
// logical pixels, on Windows the normal (restored) frame rectangle in physical pixels. A
// maximised window keeps the place it is restored to.
struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    bool operator==(const WindowPlace&) const = default;
};

// A monitor's work area (without panels and task bars), in the same terms.
struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// The monitors there now. Main thread, once the toolkit is up.
std::vector<ScreenArea> monitor_work_areas();

}  // namespace malvek::platform
