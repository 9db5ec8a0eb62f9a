#ifndef _WIN32
// The baseline of the idle and start-up benchmarks: a bare GTK window with a webview on a given
// page, and nothing else (no tray, no poller, no server of its own).
//   bench_idle_cpu_bare_window URL [default|never|shell]
// The acceleration policy: the engine's default (without the argument), never, or what the
// shell picks on this machine (never without a GPU, else the engine's default).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "platform/linux/gl_probe.hpp"

int main(int argc, char** argv) {
    const std::string policy = argc == 3 ? argv[2] : "default";
    if ((argc != 2 && argc != 3) || (policy != "default" && policy != "never" && policy != "shell")) {
        std::fprintf(stderr, "usage: %s URL [default|never|shell]\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    if (policy == "never" || (policy == "shell" && !malvek::platform::linux_desktop::hardware_gl_available()))
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
#else
int main() { return 0; }
#endif
