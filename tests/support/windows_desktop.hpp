#pragma once
// Helpers for Windows tests that make real windows.
#ifdef _WIN32
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace malvek::testing {

// Wine without an X display cannot make top-level windows; such tests need a desktop session.
bool desktop_available();

// A window of the class `name` that belongs to this thread (tests in other processes may have
// theirs open at the same time), or null.
HWND own_window_of_class(const wchar_t* name);
// One of the shell's window class ("#32770" is a dialog's).
inline HWND own_shell_window() { return own_window_of_class(L"MalvekShellWindow"); }

// The main window's options as the shell gives them, on a server at port 8123; every navigation
// is refused, and noted in `navigations_asked` when given.
inline platform::WindowOptions main_options(bool visible, std::vector<std::string>* navigations_asked = nullptr) {
    platform::WindowOptions options;
    options.label = "main";
    options.title = "\xD0\x9C\xD0\x90\xD0\x9B\xD0\x92\xD0\x95\xD0\x9A";
    options.url = "http://127.0.0.1:8123/";
    options.width = 1340;
    options.height = 900;
    options.visible = visible;
    options.allow_navigation = [navigations_asked](std::string_view url) {
        if (navigations_asked) navigations_asked->emplace_back(url);
        return false;
    };
    return options;
}

}  // namespace malvek::testing
#endif
