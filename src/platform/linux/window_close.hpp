#pragma once
// Closing a window asks its page first: the page's beforeunload handlers run and, where one asks,
// the engine's own "leave this page?" dialog; the window goes only once the page agrees.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace malvek::platform::linux_desktop {

// From now on a close request for `window` (its close button, Alt+F4, the window manager) asks
// the page of `view` (which `window` holds) first; `window` is destroyed once the page agrees and
// stays when the person chooses to stay. A window whose dialog comes up is shown and raised, so
// that the question is seen. Main thread.
void close_when_page_agrees(GtkWindow* window, WebKitWebView* view);

// Asks as a close request does. The engine waits for a page that does not answer only briefly.
void ask_page_to_close(WebKitWebView* view);

}  // namespace malvek::platform::linux_desktop
