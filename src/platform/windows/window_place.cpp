/*
 * Lists the monitors' work areas and carries a window's restored rectangle to and from a
 * WindowPlace. Reading and writing both go through WINDOWPLACEMENT, so a maximised or minimised
 * window still gives its normal rectangle. The system's edges become a width and height on the way
 * out, and edges again on the way in.
 */
#include "platform/windows/window_place.hpp"

namespace malvek::platform {

std::vector<ScreenArea> monitor_work_areas() {
    std::vector<ScreenArea> areas;
    // The lambda captures nothing, so that it converts to a C callback; the list travels in the
    // LPARAM instead, and outlives the enumeration, which ends before this call returns.
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (GetMonitorInfoW(monitor, &info)) {
                const RECT& work = info.rcWork;
                // A monitor left of the primary one has negative edges: left -1920 and right 0
                // give x -1920, width 1920.
                reinterpret_cast<std::vector<ScreenArea>*>(list)->push_back(
                    {.x = work.left, .y = work.top, .width = work.right - work.left, .height = work.bottom - work.top});
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&areas));
    return areas;
}

namespace win {

void place_window(HWND hwnd, const WindowPlace& place) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // Read first, so that the fields not set below go back as they were.
    if (!GetWindowPlacement(hwnd, &placement)) return;
    placement.showCmd = SW_HIDE;  // shown later, by the window's own show
    placement.rcNormalPosition = RECT{place.x, place.y, place.x + place.width, place.y + place.height};
    SetWindowPlacement(hwnd, &placement);
}

std::optional<WindowPlace> window_place_of(HWND hwnd) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(hwnd, &placement)) return std::nullopt;
    const RECT& normal = placement.rcNormalPosition;
    // A minimised window is kept as it comes back; a window on its way out is hidden already.
    const bool maximized =
        IsIconic(hwnd) ? (placement.flags & WPF_RESTORETOMAXIMIZED) != 0 : IsZoomed(hwnd) != FALSE;
    return WindowPlace{.x = normal.left,
                       .y = normal.top,
                       .width = normal.right - normal.left,
                       .height = normal.bottom - normal.top,
                       .maximized = maximized};
}

}  // namespace win
}  // namespace malvek::platform
