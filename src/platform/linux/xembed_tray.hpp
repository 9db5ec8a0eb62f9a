#pragma once
// The XEmbed system tray of the X screen.

namespace malvek::platform::linux_desktop {

// Main thread. True when a tray manager owns the screen's _NET_SYSTEM_TRAY selection; false
// without one or off X11.
bool xembed_tray_present();

}  // namespace malvek::platform::linux_desktop
