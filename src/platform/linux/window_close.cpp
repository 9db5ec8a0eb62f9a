#include "platform/linux/window_close.hpp"

namespace malvek::platform::linux_desktop {
namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer view) {
    ask_page_to_close(WEBKIT_WEB_VIEW(view));
    return TRUE;  // the window stays until the page agrees
}

// The page agreed (or had nothing to ask).
void on_page_closed(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// The engine's own dialog shows the question; it must not come up in a window nobody sees.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_present(GTK_WINDOW(window));
    }
    return FALSE;  // the engine's default handler shows it
}

}  // namespace

void close_when_page_agrees(GtkWindow* window, WebKitWebView* view) {
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), view);
    g_signal_connect(view, "close", G_CALLBACK(on_page_closed), window);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

void ask_page_to_close(WebKitWebView* view) { webkit_web_view_try_close(view); }

}  // namespace malvek::platform::linux_desktop
