#pragma once
// What a browser window gives its page, for the shell's window: the keys (find, print, zoom,
// reload, history), a find bar, a context menu in Russian that keeps the navigation and download
// rules, a Russian file chooser, a question before a form is sent again, and the engine's
// inspector with MALVEK_DEVTOOLS=1. The window holds the widget add_page_tools returns in place
// of the bare view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace malvek::platform::linux_desktop {

struct PageToolsOptions {
    double zoom = 1.0;                         // the page zoom to start with
    std::function<void(double)> zoom_changed;  // told of every zoom the person chooses
};

// Main thread. The tools live as long as the view.
GtkWidget* add_page_tools(GtkWindow* window, WebKitWebView* view, PageToolsOptions options);

// The engine's language for what the shell can set: Russian first for the page's dates, numbers
// and Intl (navigator.language "ru-RU") and its Accept-Language. Once per web context, before its
// first web process.
void speak_russian(WebKitWebContext* context);

// MALVEK_DEVTOOLS=1: the engine's inspector, its keys and the menu's "Inspect" item.
bool developer_tools_enabled();

}  // namespace malvek::platform::linux_desktop
