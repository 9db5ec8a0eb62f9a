// The application on GTK 3: the set-up step before the main loop dispatches anything, exit
// requests from any thread, and run events on the main thread.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "identity.hpp"
#include "platform/app.hpp"
#include "base/error.hpp"
#include "platform/linux/exit_deadline.hpp"
#include "platform/linux/loop_handoff.hpp"

namespace malvek::platform {

struct App::Loop {
    GMainLoop* main_loop = nullptr;
    std::thread::id main_thread;
    std::function<void(App&, RunEvent)> on_event;
    bool exit_requested = false;
    int exit_status = 0;
};

namespace {

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return args;
}

gboolean run_posted(gpointer data) {
    linux_desktop::taken_from_loop(data);
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    linux_desktop::taken_from_loop(data);
    delete static_cast<std::function<void()>*>(data);
}

// The stop takes up to 3 s and the windows' teardown a little more: past this, something (the
// display, most likely) holds the exit path, and the process ends without it.
constexpr std::chrono::seconds exit_limit_after_signal{6};

// The application whose exit path runs when the X display goes away.
App* app_losing_its_display = nullptr;

// Xlib ends the process when this returns, and the toolkit's own handler ends it at once: both
// would skip the exit path. Run it here (the server stopped, its files removed), then end.
int on_display_lost(Display*) {
    if (App* app = app_losing_its_display) app->end_without_display();
    std::_Exit(0);
}

}  // namespace

App::App(std::vector<std::string> args) : args_(std::move(args)), loop_(std::make_unique<Loop>()) {}

App::~App() {
    if (loop_ && loop_->main_loop) g_main_loop_unref(loop_->main_loop);
}

void App::post(std::function<void()> task) {
    // An idle source rather than g_main_context_invoke: before the loop runs, nobody owns the
    // context and invoke would run the task right there, on the calling thread.
    auto* closure = new std::function<void()>(std::move(task));
    linux_desktop::handing_to_loop(closure);
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, closure, free_posted);
}

void App::request_exit(int status) {
    if (std::this_thread::get_id() != loop_->main_thread) {
        post([this, status] { request_exit(status); });
        return;
    }
    if (loop_->exit_requested) return;
    loop_->exit_requested = true;
    loop_->exit_status = status;
    loop_->on_event(*this, RunEvent::exit_requested);
    g_main_loop_quit(loop_->main_loop);
}

void App::end_without_display() {
    if (!loop_->exit_requested) {
        loop_->exit_requested = true;
        loop_->on_event(*this, RunEvent::exit_requested);
    }
    loop_->on_event(*this, RunEvent::exit);
}

int run_app(AppSteps steps, std::function<void(App&, RunEvent)> on_event,
            std::function<void(const Error&)> on_failure) {
    g_set_prgname(identity::package_name.data());  // the window class the desktop entry names
    g_set_application_name(identity::product_name.data());

    // The application lives until the process ends: detached threads (the tray poller, the
    // server's output forwarders) may still hold it while the process winds down.
    App* app = new App(process_arguments());
    app->loop_->main_thread = std::this_thread::get_id();
    app->loop_->on_event = std::move(on_event);
    app->loop_->main_loop = g_main_loop_new(nullptr, FALSE);

    // A session ending or an interrupt asks for an exit like any other request.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal_number,
            [](gpointer data) -> gboolean {
                static_cast<App*>(data)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            app);
    }
    // ...and ends the shell in time even when the main thread never gets to see it.
    linux_desktop::end_within_limit_after({SIGTERM, SIGINT, SIGHUP}, exit_limit_after_signal);

    if (steps.before_toolkit) steps.before_toolkit(*app);
    if (app->loop_->exit_requested) {
        app->loop_->on_event(*app, RunEvent::exit);
        return app->loop_->exit_status;
    }

    if (!gtk_init_check(nullptr, nullptr)) {
        app->end_without_display();
        if (on_failure)
            on_failure(Error{.kind = ErrorKind::unavailable,
                             .text = "error while building the Malvek application: GTK could not be initialised (no display?)"});
        return 101;
    }

    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        app_losing_its_display = app;
        XSetIOErrorHandler(on_display_lost);
    }

    // The loop is ready: the set-up step runs before the loop dispatches anything.
    if (steps.setup) steps.setup(*app);
    app->loop_->on_event(*app, RunEvent::ready);

    if (!app->loop_->exit_requested) g_main_loop_run(app->loop_->main_loop);

    app->loop_->on_event(*app, RunEvent::exit);

    // The windows and their webviews go before the process ends.
    GList* toplevels = gtk_window_list_toplevels();
    g_list_foreach(toplevels, [](gpointer widget, gpointer) { g_object_ref(widget); }, nullptr);
    for (GList* item = toplevels; item; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
    g_list_free_full(toplevels, g_object_unref);
    for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);

    return app->loop_->exit_status;
}

}  // namespace malvek::platform
