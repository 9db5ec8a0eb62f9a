#pragma once
// The session cookie of the default web context, and the window's wait for it.
#include <functional>

namespace malvek::platform::linux_desktop {

// Runs `then` on the main thread once the session cookie has been handed to the engine (or has
// failed to be), at once when there is none or it is already in place.
void after_session_cookie(std::function<void()> then);

}  // namespace malvek::platform::linux_desktop
