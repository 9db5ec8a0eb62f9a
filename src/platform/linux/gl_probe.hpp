#pragma once
// Whether the machine has a GPU for the webview's compositing.

namespace malvek::platform::linux_desktop {

// True when a DRM render node of a real GPU driver is there and nothing forces software GL
// (LIBGL_ALWAYS_SOFTWARE, a software Gallium driver). Looks at files only: no GL library is
// loaded to find out.
bool hardware_gl_available();

}  // namespace malvek::platform::linux_desktop
