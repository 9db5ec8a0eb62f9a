// Notifications are the tray icon's balloons, which current Windows shows as silent toasts
// without a shortcut or an application id of the shell's own.
#include "platform/notify.hpp"

#include <string>

#include "platform/windows/main_thread.hpp"
#include "platform/windows/tray_window.hpp"

namespace malvek::platform {

// Called on the poller thread; the balloon itself is set on the main thread, which owns the icon.
Result<> show_notification(App& app, std::string_view title, std::string_view body) {
    return show_notification(app, title, body, nullptr);
}

Result<> show_notification(App& app, std::string_view title, std::string_view body, std::function<void()> on_click) {
    auto tray = app.state<win::TrayWindow>();
    if (!tray) return fail("there is no tray icon to show the notification from");
    if (tray->on_window_thread()) return tray->show_balloon(title, body, std::move(on_click));
    return win::run_on_main_thread(app, [tray, title = std::string(title), body = std::string(body),
                                         on_click = std::move(on_click)]() mutable {
        return tray->show_balloon(title, body, std::move(on_click));
    });
}

}  // namespace malvek::platform
