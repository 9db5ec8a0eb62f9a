#pragma once
// Desktop notifications, shown silently (the shell plays its own sound).
#include <string_view>

#include "platform/app.hpp"
#include "base/error.hpp"

namespace malvek::platform {

// Never on the main thread: a hung notification service can block the call for many seconds.
Result<> show_notification(App& app, std::string_view title, std::string_view body);

}  // namespace malvek::platform
