/*
 * Sets the process's DPI awareness and converts between logical and physical sizes, trying the
 * newest system call first and falling back to older ones when it is missing or fails.
 */
#include "platform/windows/dpi.hpp"

namespace malvek::platform {
namespace {

template <class Fn>
Fn user32_function(const char* name) {
    // Takes no reference, so there is nothing to free; user32 is already loaded, as this code also
    // calls it directly.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

}  // namespace

void make_process_dpi_aware() {
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    if (auto set_context = user32_function<SetContextFn>("SetProcessDpiAwarenessContext")) {
        if (set_context(reinterpret_cast<HANDLE>(-4))) return;  // per monitor v2
        // A system can have the function and still refuse v2, so the older context gets its own
        // try.
        if (set_context(reinterpret_cast<HANDLE>(-3))) return;  // per monitor
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using SetAwarenessFn = HRESULT(WINAPI*)(int);
        auto set_awareness = reinterpret_cast<SetAwarenessFn>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        if (set_awareness && SUCCEEDED(set_awareness(2))) return;  // per monitor
    }
    SetProcessDPIAware();
}

UINT dpi_for_window(HWND window) {
    using GetDpiFn = UINT(WINAPI*)(HWND);
    if (auto get_dpi = user32_function<GetDpiFn>("GetDpiForWindow")) {
        if (UINT dpi = get_dpi(window)) return dpi;
    }
    HDC dc = GetDC(window);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
    if (dc) ReleaseDC(window, dc);
    // 96 stands for 100 % scaling, so an unknown DPI leaves sizes unscaled.
    return dpi > 0 ? UINT(dpi) : 96;
}

SIZE window_size_for_client(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
    // Only the client area is scaled here: 800 x 600 at 144 DPI becomes 1200 x 900. The frame is
    // added afterwards, already in physical pixels.
    RECT rect{0, 0, MulDiv(width, int(dpi), 96), MulDiv(height, int(dpi), 96)};
    using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    auto adjust_for_dpi = user32_function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
    if (!(adjust_for_dpi && adjust_for_dpi(&rect, style, FALSE, ex_style, dpi))) {
        AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    }
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace malvek::platform
