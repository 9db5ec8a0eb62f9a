#pragma once
// What the Windows tray tests look at: the notification area's icon windows and their pixels,
// and the balloon, as Wine shows them with the test session's XEmbed tray host.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"

namespace malvek::platform::win {

using namespace std::chrono_literals;

inline RgbaImage solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbaImage image{512, 512, {}};
    image.pixels.reserve(512 * 512 * 4);
    for (int i = 0; i < 512 * 512; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
    return image;
}

// Serves this thread's windows until `done` holds or `limit` has passed; tells whether it held.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// The notification area's icon windows: with an XEmbed tray host Wine docks each icon in a
// window of its own.
inline std::vector<HWND> tray_icon_windows() {
    std::vector<HWND> found;
    HWND outer = nullptr;
    while ((outer = FindWindowExW(nullptr, outer, nullptr, nullptr))) {
        std::function<void(HWND, int)> walk = [&](HWND parent, int depth) {
            HWND child = nullptr;
            while ((child = FindWindowExW(parent, child, nullptr, nullptr))) {
                wchar_t name[64] = {};
                GetClassNameW(child, name, 64);
                if (std::wstring_view(name) == L"__winex11_tray_icon") found.push_back(child);
                if (depth < 3) walk(child, depth + 1);
            }
        };
        walk(outer, 0);
    }
    return found;
}

inline COLORREF centre_pixel(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    HDC dc = GetDC(window);
    COLORREF colour = GetPixel(dc, r.right / 2, r.bottom / 2);
    ReleaseDC(window, dc);
    return colour;
}

// Tests may run side by side, each with an icon of its own colours: an icon is found by colour.
inline bool tray_shows(COLORREF colour) {
    for (HWND icon : tray_icon_windows())
        if (centre_pixel(icon) == colour) return true;
    return false;
}

// The balloon is a visible tooltip window of the notification area's process.
inline bool balloon_visible() {
    HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    DWORD tray_process = 0;
    if (taskbar) GetWindowThreadProcessId(taskbar, &tray_process);
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"tooltips_class32", nullptr))) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == tray_process && IsWindowVisible(window)) return true;
    }
    return false;
}

// An empty balloon text takes the icon's balloon away.
inline void dismiss_balloon(HWND tray_window, UINT icon_id) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray_window;
    data.uID = icon_id;
    data.uFlags = NIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

// Balloons and tooltips are both tooltip windows of the notification area, so the tests that
// look for one take turns, across the processes that ctest runs side by side.
class TooltipTurn {
public:
    TooltipTurn() : mutex_(CreateMutexW(nullptr, FALSE, L"MalvekTestTrayTooltips")) {
        if (mutex_) WaitForSingleObject(mutex_, 60000);
    }
    ~TooltipTurn() {
        if (!mutex_) return;
        // Whatever this test raised goes before the next one looks.
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (balloon_visible() && std::chrono::steady_clock::now() < deadline) Sleep(50);
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    TooltipTurn(const TooltipTurn&) = delete;
    TooltipTurn& operator=(const TooltipTurn&) = delete;

private:
    HANDLE mutex_;
};

}  // namespace malvek::platform::win
#endif
