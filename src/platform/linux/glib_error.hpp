#pragma once
// GLib's errors as the shell's: the one adapter for GError (errno has platform/posix/os_error.hpp).
#include <glib.h>

#include <string_view>

#include "base/error.hpp"

namespace malvek::platform::linux_desktop {

// `error` (freed here) with its kind, code and message; `fallback` is the text when there is none.
Error take_glib_error(GError* error, std::string_view fallback);

}  // namespace malvek::platform::linux_desktop
