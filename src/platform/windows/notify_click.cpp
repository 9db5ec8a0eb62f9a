// Notifications with a click action on Windows: the balloon is shown as before; its click is
// the tray window's to report, which it does not yet.
#include "platform/notify.hpp"

namespace malvek::platform {

Result<> show_notification(App& app, std::string_view title, std::string_view body, std::function<void()>) {
    return show_notification(app, title, body);
}

}  // namespace malvek::platform
