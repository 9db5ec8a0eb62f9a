#pragma once
// Desktop notifications, shown silently (the shell plays its own sound). Linux: the desktop's
// notification service. On Windows notifications are the tray icon's balloons (TrayIcon::notify).
#include <functional>
#include <string_view>

#include "platform/app.hpp"
#include "base/error.hpp"

namespace malvek::platform {

// Never on the main thread: a hung notification service can block the call for many seconds.
Result<> show_notification(App& app, std::string_view title, std::string_view body);

// The same, and a click on the notification (its default action) runs `on_click` on the main
// thread; where the desktop cannot say so, the click does nothing.
Result<> show_notification(App& app, std::string_view title, std::string_view body, std::function<void()> on_click);

}  // namespace malvek::platform
