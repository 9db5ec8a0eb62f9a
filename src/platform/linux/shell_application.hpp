#pragma once
// The application object whose name on the session bus is the one-shell claim. A later launch
// sends the launcher's startup notification id with its request to show the window, and the
// first shell hands it to its display, so that the window it raises may take the focus (as the
// toolkit's own application does, which cannot be registered before the toolkit is up).
#include <gio/gio.h>

namespace malvek::platform::linux_desktop {

GApplication* new_shell_application(const char* id);

}  // namespace malvek::platform::linux_desktop
