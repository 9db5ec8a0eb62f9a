/*
 * Finds whether a system tray runs by asking the X server who owns the tray selection of the
 * default display's screen.
 */
#include "platform/linux/xembed_tray.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

namespace malvek::platform::linux_desktop {

bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // Each X screen has its own selection: screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const std::string selection =
        "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
    return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

}  // namespace malvek::platform::linux_desktop
