#ifdef _WIN32
#include "support/windows_desktop.hpp"

#include <cwchar>

namespace malvek::testing {

bool desktop_available() {
    HWND probe = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!probe) return false;
    DestroyWindow(probe);
    return true;
}

HWND own_window_of_class(const wchar_t* name) {
    struct Search {
        const wchar_t* name;
        HWND found = nullptr;
    } search{name};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t type[64] = {};
            GetClassNameW(window, type, 64);
            if (wcscmp(type, s->name) != 0) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace malvek::testing
#endif
