#pragma once
// The page's file fields open the desktop's own file chooser (a portal where there is one), in
// Russian: "Выбор файла", or "Выбор файлов" for a field that takes several.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace malvek::platform::linux_desktop {

// Main thread, once per view; the chooser is modal to `window`.
void use_native_file_chooser(GtkWindow* window, WebKitWebView* view);

}  // namespace malvek::platform::linux_desktop
