// A child mode that shows one address in a window of the shell's own kind (1340 x 900) and
// writes what a script run on the finished page returned:
//   e2e_tests --child probe_page URL FUNCTION_BODY OUTPUT_FILE [COOKIE]
// FUNCTION_BODY is the body of an async function ("return ...", "await" allowed); COOKIE
// ("name=value") is set for 127.0.0.1 first, as the shell sets its launch cookie.
// The tests use it to read the loading page of the shell's own origin, and to learn where the
// links of a page sit so that they can be clicked in the real shell's window of the same size.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/app.hpp"
#include "platform/window.hpp"
#include "support/child_mode.hpp"

namespace {

struct Probe {
    malvek::platform::App* app = nullptr;
    std::string script;
    std::string output_file;
    bool evaluated = false;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::ofstream out(probe->output_file);
    if (value) {
        char* text = jsc_value_to_string(value);
        out << text;
        g_free(text);
        g_object_unref(value);
    } else {
        out << "error: " << (error ? error->message : "?");
        if (error) g_error_free(error);
    }
    out.close();
    probe->app->request_exit(0);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    if (event != WEBKIT_LOAD_FINISHED || probe->evaluated) return;
    probe->evaluated = true;
    webkit_web_view_call_async_javascript_function(view, probe->script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_evaluated, probe);
}

// The window's web view, wherever the window holds it.
WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* it = children; it && !found; it = it->next) found = find_view(GTK_WIDGET(it->data));
    g_list_free(children);
    return found;
}

}  // namespace

MALVEK_CHILD_MODE(probe_page) {
    if (args.size() < 3) return 2;
    static Probe probe;
    probe.script = args[1];
    probe.output_file = args[2];
    const std::string url = args[0];
    const std::string cookie = args.size() > 3 ? args[3] : "";
    return malvek::platform::run_app(
        [url, cookie](malvek::platform::App& app) {
            probe.app = &app;
            if (auto eq = cookie.find('='); eq != std::string::npos)
                malvek::platform::set_session_cookie(
                    app, {.host = "127.0.0.1", .name = cookie.substr(0, eq), .value = cookie.substr(eq + 1)});
            malvek::platform::WindowOptions options;
            options.label = "probe";
            options.title = "probe";
            options.url = url;
            options.width = 1340;
            options.height = 900;
            options.allow_navigation = [](std::string_view) { return true; };
            options.new_window_requested = [](std::string_view) {};
            if (!malvek::platform::create_window(app, options)) std::_Exit(3);
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* item = toplevels; item; item = item->next) {
                if (WebKitWebView* view = find_view(GTK_WIDGET(item->data)))
                    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &probe);
            }
            g_list_free(toplevels);
            g_timeout_add_seconds(30, [](gpointer) -> gboolean { std::_Exit(4); }, nullptr);
        },
        [](malvek::platform::App&, malvek::platform::RunEvent) {});
}
