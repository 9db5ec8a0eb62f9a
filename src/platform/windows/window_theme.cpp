#include "platform/windows/window_theme.hpp"

#include <cwchar>
#include <string>

namespace malvek::platform::win {

bool apps_use_dark_theme(HKEY root, std::wstring_view key) {
    DWORD light = 1;
    DWORD bytes = sizeof light;
    const std::wstring path(key);
    if (RegGetValueW(root, path.c_str(), L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &bytes) !=
        ERROR_SUCCESS) {
        return false;
    }
    return light == 0;
}

void follow_system_title_bar(HWND window) {
    // DwmSetWindowAttribute from dwmapi.dll, which every supported Windows has; loaded by name so
    // that the shell starts where it is missing.
    using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    static const auto set_attribute = [] {
        HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return dwm ? reinterpret_cast<SetAttributeFn>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))
                   : nullptr;
    }();
    if (!set_attribute) return;
    const BOOL dark = apps_use_dark_theme() ? TRUE : FALSE;
    // DWMWA_USE_IMMERSIVE_DARK_MODE: 20 since Windows 10 20H1, 19 on the builds just before.
    constexpr DWORD use_immersive_dark_mode = 20, use_immersive_dark_mode_before_20h1 = 19;
    if (FAILED(set_attribute(window, use_immersive_dark_mode, &dark, sizeof dark)))
        set_attribute(window, use_immersive_dark_mode_before_20h1, &dark, sizeof dark);
}

bool is_theme_change(LPARAM lparam) {
    const auto* area = reinterpret_cast<const wchar_t*>(lparam);
    return area && std::wcscmp(area, L"ImmersiveColorSet") == 0;
}

}  // namespace malvek::platform::win
