#include "main/setup.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "identity.hpp"
#include "main/launch_args.hpp"
#include "main/main_window.hpp"
#include "main/package_type.hpp"
#include "main/readiness.hpp"
#include "main/server_stopped_page.hpp"
#include "main/startup_failure.hpp"
#include "platform/dialog.hpp"
#include "platform/files.hpp"
#include "platform/instance.hpp"
#include "platform/log_file.hpp"
#include "platform/loop_file_watch.hpp"
#include "platform/paths.hpp"
#include "platform/relaunch.hpp"
#include "platform/std_stream.hpp"
#include "platform/window.hpp"
#include "sidecar/launch_token.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "tray/tray.hpp"
#include "tray/tray_poller.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;

constexpr auto readiness_limit = std::chrono::seconds(30);

#ifdef _WIN32
constexpr const char* interpreter_name = "php.exe";
#else
constexpr const char* interpreter_name = "php";
#endif

// How the server ended by itself, once it has: told by the exit watcher, read by the poller.
class ServerExitNote {
public:
    void set(std::string text) {
        std::lock_guard held(lock_);
        text_ = std::move(text);
    }
    std::optional<std::string> get() const {
        std::lock_guard held(lock_);
        return text_;
    }

private:
    mutable std::mutex lock_;
    std::optional<std::string> text_;
};

// What the second half of start-up needs once the server is ready.
struct Started {
    fs::path data_dir;
    fs::path port_file;
    std::shared_ptr<SidecarController> controller;
    std::shared_ptr<MainWindowState> main_window;
};

// Ends start-up: the server stopped (its port and pid files gone), the message on standard error
// and in the log, a dialog when nobody reads standard error, then status 101.
[[noreturn]] void end_startup(const std::shared_ptr<SidecarController>& controller, StartupStep step,
                              std::string_view message, std::string_view cause = {}) {
    if (controller) controller->stop();
    const std::string line = startup_failure_line(message, cause);
    (void)platform::write_standard_stream(platform::StandardStream::error, line + "\n");
    if (!platform::standard_error_is_attached()) {
        StartupFailureDialog dialog = startup_failure_dialog(step, line);
        platform::show_error_dialog(dialog.title, dialog.text);
    }
    std::_Exit(101);
}

// A clean stop, then the same executable again with the same arguments less "--hidden" (the new
// shell shows its window), then this one ends with 0. If no new shell starts, this one stays.
void restart_shell(platform::App& app, SidecarController& controller) {
    controller.stop();
    std::vector<std::string> args(app.args().begin() + (app.args().empty() ? 0 : 1), app.args().end());
    std::erase(args, "--hidden");
    if (auto relaunched = platform::relaunch_shell(args); !relaunched) {
        (void)platform::write_standard_stream(platform::StandardStream::error,
                                              "[malvek] the shell could not be started again: " + relaunched.error().text + "\n");
        return;
    }
    app.request_exit(0);
}

// The tray, the poller and the exit watcher, once the main window exists.
void start_tray_and_watchers(platform::App& app, const Started& started, std::uint16_t port) {
    const std::shared_ptr<SidecarController>& controller = started.controller;
    if (controller->is_stopping()) return;  // the window was closed at once: the shell is on its way out
    auto exit_note = std::make_shared<ServerExitNote>();
    const bool hidden = hidden_requested(app.args());
    std::shared_ptr<MainWindowState> main_window = started.main_window;
    auto tray = build_tray(app, TrayTargets{
                                    .show_main_window = [main_window] { main_window->show_or_remember(); },
                                    .close_main_window = [main_window] { return main_window->ask_page_before_quit(); },
                                    .stop_server = [controller] { controller->stop(); },
                                });
    if (!tray) end_startup(controller, StartupStep::tray, tray.error().text);
    // A hidden shell with no tray to reach it from could not be reached at all.
    if (hidden && !tray->icon->in_a_tray()) {
        (void)platform::write_standard_stream(
            platform::StandardStream::error,
            "[malvek] no system tray on this desktop: showing the window although --hidden was given\n");
        main_window->show_or_remember();
    }

    auto poller = spawn_tray_poller(TrayPollerThread{
        .tray = tray->icon,
        .icons = std::move(tray->icons),
        .marker_dir = started.data_dir / "release-notified",
        .stop = controller->stop_signal(),
        // A click on a notification shows and raises the main window.
        .notify =
            [icon = tray->icon, main_window](std::string_view title, std::string_view body) {
                (void)icon->notify(title, body, [main_window] { main_window->show_or_remember(); });
            },
        .port = port,
        .server_exit = [exit_note] { return exit_note->get(); },
        .cookie = launch_cookie(controller->launch_token()),
    });
    if (!poller) end_startup(controller, StartupStep::tray, poller.error().text);

    main_window->restart = [&app, controller] { restart_shell(app, *controller); };
    auto watching = controller->watch_for_server_exit([&app, controller, exit_note,
                                                       main_window](platform::ServerExit exit) {
        const std::string how = server_exit_text(exit);
        exit_note->set(how);
        controller->stop_signal()->poke();  // the poller shows it at once
        app.post([controller, main_window, exit, how] {
            (void)platform::write_standard_stream(platform::StandardStream::error,
                                                  "[malvek] malvek-server exited (" + how + ")\n");
            main_window->show_server_stopped(server_stopped_page(exit, controller->recent_output(),
                                                                 platform::app_origin_url(restart_link_path)));
        });
    });
    if (!watching) end_startup(controller, StartupStep::tray, watching.error().text);
}

// The user interface, once the server answers on `port`: the window, then the tray, the poller
// and the exit watcher on the next turn of the loop (some 15-20 ms of work that would otherwise
// hold up the window's mapping and the page's first frame).
void show_user_interface(platform::App& app, const Started& started, std::uint16_t port) {
    // The launch secret goes only to the server: a port that another program holds (one that
    // was quicker to listen, or a port file someone else wrote) gets no request of the shell's.
    const std::string port_text = std::to_string(port);
    auto owner = started.controller->listener_owner(port);
    if (!owner)
        end_startup(started.controller, StartupStep::foreign_listener,
                    "cannot tell who listens on port " + port_text + ", which malvek-server reported", owner.error().text);
    if (*owner == platform::ListenerOwner::other)
        end_startup(started.controller, StartupStep::foreign_listener,
                    "port " + port_text + ", which malvek-server reported, belongs to another program");
    if (*owner == platform::ListenerOwner::unknown)
        (void)platform::write_standard_stream(
            platform::StandardStream::error,
            "[malvek] the system does not say which program listens on port " + port_text + "; going on\n");
    auto window = create_main_window(app, port, hidden_requested(app.args()), started.main_window);
    if (!window) {
        const StartupStep step =
            window.error().kind == ErrorKind::unavailable ? StartupStep::webview_runtime : StartupStep::window;
        end_startup(started.controller, step, "failed to create the main window", window.error().text);
    }
    app.post([&app, started, port] { start_tray_and_watchers(app, started, port); });
}

// Waits for the server from the event loop: a look at each finished write of the port file and at
// the poll interval, so that signals, exit requests and the web engine's start-up go on meanwhile.
void wait_for_readiness(platform::App& app, const Started& started) {
    const SidecarController& controller = *started.controller;
    auto check = std::make_shared<const ReadinessCheck>(
        started.port_file, readiness_limit,
        ReadinessProbes{
            .server_exit = [&controller] { return controller.server_exit_text(); },
            .stopping = [&controller] { return controller.is_stopping(); },
        });
    platform::look_at_file_from_loop(app, started.port_file, readiness_poll_interval, [&app, started, check] {
        const std::optional<Readiness> outcome = check->attempt();
        if (!outcome) return true;
        if (*outcome) {
            show_user_interface(app, started, **outcome);
            return false;
        }
        switch (outcome->error().why) {
            case NotReady::Why::stopped:
                return false;  // the shell is on its way out
            case NotReady::Why::timed_out:
                end_startup(started.controller, StartupStep::readiness, "malvek-server did not become ready in time");
            case NotReady::Why::server_exited:
                end_startup(started.controller, StartupStep::server_exited,
                            "malvek-server exited before it became ready", outcome->error().server_exit);
        }
        return false;
    });
}

}  // namespace

void launch_server(platform::App& app) {
    const std::string_view version_text = identity::version_text;
    const std::optional<std::string_view> target = release_target();

    auto data_dir_found = platform::shell_data_dir();
    if (!data_dir_found)
        end_startup(nullptr, StartupStep::data_dir, "no app_local_data_dir available", data_dir_found.error().text);
    const fs::path data_dir = *data_dir_found;
    // The port, the logs and the server's storage are nobody else's business on the machine.
    if (auto created = platform::create_private_directories(data_dir); !created)
        end_startup(nullptr, StartupStep::data_dir, "failed to create app data dir", created.error().text);

    // A shell started by a restart takes its place once the old one is gone, ending it if it
    // takes longer than this to go.
    platform::wait_for_replaced_shell(std::chrono::seconds(15));

    // One shell per user: a later launch asks this one to show its window and ends. It leaves
    // the log alone (its line goes to its standard error only): the log is the running shell's.
    auto main_window = std::make_shared<MainWindowState>();
    main_window->zoom_file = data_dir / "zoom";
    main_window->place_file = data_dir / "window-place";
    const bool hidden = hidden_requested(app.args());
    auto role = platform::claim_single_instance(app, data_dir, hidden,
                                                [main_window] { main_window->show_or_remember(); });
    if (role && *role == platform::InstanceRole::handed_over) {
        (void)platform::write_standard_stream(
            platform::StandardStream::error,
            hidden ? "[malvek] the shell already runs for this user\n"
                   : "[malvek] the shell already runs for this user; it was asked to show its window\n");
        app.request_exit(0);
        return;
    }

    // Only the shell that holds the claim opens (and rotates) the log. Without a log the shell
    // still runs; it says so once.
    if (auto log = platform::start_log_file(data_dir / "logs"); !log)
        (void)platform::write_standard_stream(platform::StandardStream::error, "[malvek] " + log.error().text + "\n");
    if (!role)
        (void)platform::write_standard_stream(platform::StandardStream::error,
                                              "[malvek] cannot tell whether another shell runs: " + role.error().text + "\n");

    const fs::path port_file = data_dir / "server.port";

    auto resource_dir = platform::executable_dir();
    if (!resource_dir) end_startup(nullptr, StartupStep::launch, "no resource_dir available", resource_dir.error().text);
    const fs::path app_dir = *resource_dir / "app";
    const fs::path interpreter = app_dir / "php" / interpreter_name;

    auto spawned = SidecarController::spawn(
        ServerPaths{.interpreter = interpreter, .app_dir = app_dir, .data_dir = data_dir, .port_file = port_file},
        version_text, target);
    if (!spawned) end_startup(nullptr, StartupStep::launch, spawned.error().text);
    app.manage(*spawned);
    app.manage(std::make_shared<Started>(
        Started{.data_dir = data_dir, .port_file = port_file, .controller = *spawned, .main_window = main_window}));
}

void setup(platform::App& app) {
    const auto started = app.state<Started>();
    if (!started) return;  // no server was launched: the shell is on its way out

    // While the server starts, the web engine does too; no window shows before the server answers.
    // The launch secret is the engine's before anything loads, so that every request of the
    // window's to the server carries it.
    platform::set_session_cookie(app, platform::SessionCookie{.host = "127.0.0.1",
                                                              .name = std::string(launch_cookie_name),
                                                              .value = started->controller->launch_token()});
    platform::warm_up_webview(app);
    wait_for_readiness(app, *started);
}

void on_run_event(platform::App& app, platform::RunEvent event) {
    if (event != platform::RunEvent::exit) return;
    if (auto controller = app.state<SidecarController>()) controller->stop();
}

}  // namespace malvek
