#pragma once
// The web context of the shell's views, whose website data stays with the shell's own data: the
// cookies in a file (the engine keeps them in memory unless told), local storage, IndexedDB and
// the caches under the data directory, so that a login survives a restart.
#include <webkit2/webkit2.h>

namespace malvek::platform::linux_desktop {

// The data lives in "<data directory>/webview" (a folder only the user can enter): the engine's
// data, its cache in "cache" and the cookies in "cookies.sqlite". Made on first use and kept for
// the process; without a data directory, the engine's default context (its default folders,
// cookies in memory). Main thread.
WebKitWebContext* shell_web_context();

}  // namespace malvek::platform::linux_desktop
