// Notifications are the tray icon's balloons, which current Windows shows as silent toasts
// without a shortcut or an application id of the shell's own.
#include "platform/notify.hpp"

#include <string>

#include "platform/windows/main_thread.hpp"
#include "platform/windows/tray_window.hpp"

namespace malvek::platform {

// Called on the poller thread; the balloon itself is set on the main thread, which owns the icon.
Result<> show_notification(App& app, std::string_view title, std::string_view body) {
    auto tray = app.state<win::TrayWindow>();
    if (!tray) return fail("there is no tray icon to show the notification from");
    if (tray->on_window_thread()) return tray->show_balloon(title, body);
    return win::run_on_main_thread(app, [tray, title = std::string(title), body = std::string(body)] {
        return tray->show_balloon(title, body);
    });
}

}  // namespace malvek::platform
