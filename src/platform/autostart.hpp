#pragma once
// Starting the shell at login, with the argument "--hidden".
#include "base/error.hpp"

namespace malvek::platform {

Result<bool> autostart_is_enabled();
Result<> autostart_enable();
Result<> autostart_disable();

}  // namespace malvek::platform
