#pragma once
// The main window's look before and around the page: the loading page's background behind the
// webview (no white flash before its first paint) and a title bar that follows the system's dark
// or light mode for apps.
#include <windows.h>

#include <string_view>

namespace malvek::platform::win {

// The loading page's background, #111.
inline constexpr COLORREF page_background = RGB(0x11, 0x11, 0x11);

// Where Windows keeps the person's choice of dark or light apps (AppsUseLightTheme, a DWORD).
inline constexpr std::wstring_view personalize_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// True when AppsUseLightTheme under `key` of `root` is 0; light (false) when it is missing.
bool apps_use_dark_theme(HKEY root = HKEY_CURRENT_USER, std::wstring_view key = personalize_key);

// Gives `window` the dark or the light title bar, as the system's apps have now. Windows before
// 10 (build 18985 for the documented attribute) keep their own; nothing fails then.
void follow_system_title_bar(HWND window);

// Whether a WM_SETTINGCHANGE with `lparam` may have changed the apps' mode.
bool is_theme_change(LPARAM lparam);

}  // namespace malvek::platform::win
