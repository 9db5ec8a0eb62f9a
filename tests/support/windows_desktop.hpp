#pragma once
// Helpers for Windows tests that make real windows.
#ifdef _WIN32
#include <windows.h>

namespace malvek::testing {

// Wine without an X display cannot make top-level windows; such tests need a desktop session.
bool desktop_available();

// A window of the shell's window class that belongs to this thread (tests in other processes may
// have theirs open at the same time), or null.
HWND own_shell_window();

}  // namespace malvek::testing
#endif
