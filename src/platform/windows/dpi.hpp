#pragma once
// Per-monitor DPI: the process's awareness and window sizes in physical pixels. The newer calls
// are looked up at run time so that the shell still starts where they are missing.
#include <windows.h>

namespace malvek::platform {

// Per-monitor (v2 where available) awareness; the manifest declares none. Before any window.
void make_process_dpi_aware();

// The DPI of the monitor the window is on (96 is 100 %).
UINT dpi_for_window(HWND window);

// The outer size of a window of `style` whose client area is `width` x `height` logical pixels
// at `dpi`.
SIZE window_size_for_client(int width, int height, DWORD style, DWORD ex_style, UINT dpi);

}  // namespace malvek::platform
