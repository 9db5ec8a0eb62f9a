#include "main/setup.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "identity.hpp"
#include "main/launch_args.hpp"
#include "main/main_window.hpp"
#include "main/package_type.hpp"
#include "main/readiness.hpp"
#include "base/error.hpp"
#include "platform/log_file.hpp"
#include "platform/notify.hpp"
#include "platform/paths.hpp"
#include "platform/std_stream.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "tray/tray.hpp"
#include "tray/tray_poller.hpp"

namespace malvek {
namespace {

constexpr auto readiness_limit = std::chrono::seconds(30);

#ifdef _WIN32
constexpr const char* interpreter_name = "php.exe";
#else
constexpr const char* interpreter_name = "php";
#endif

}  // namespace

void setup(platform::App& app) {
    namespace fs = std::filesystem;

    const std::string_view version_text = identity::version_text;
    const std::optional<std::string_view> target = release_target();

    auto data_root = platform::local_data_root();
    if (!data_root) fatal("no app_local_data_dir available", data_root.error().text);
    const fs::path data_dir = *data_root / identity::identifier;
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) fatal("failed to create app data dir", ec.message());

    // Without a log the shell still runs; it says so once.
    if (auto log = platform::start_log_file(data_dir / "logs"); !log)
        (void)platform::write_standard_stream(platform::StandardStream::error, "[malvek] " + log.error().text + "\n");

    const fs::path port_file = data_dir / "server.port";

    auto resource_dir = platform::executable_dir();
    if (!resource_dir) fatal("no resource_dir available", resource_dir.error().text);
    const fs::path app_dir = *resource_dir / "app";
    const fs::path interpreter = app_dir / "php" / interpreter_name;

    auto spawned = SidecarController::spawn(
        ServerPaths{.interpreter = interpreter, .app_dir = app_dir, .data_dir = data_dir, .port_file = port_file},
        version_text, target);
    if (!spawned) fatal(spawned.error().text);
    std::shared_ptr<SidecarController> controller = *spawned;
    app.manage(controller);

    auto port = wait_until_ready(port_file, readiness_limit);
    if (!port) {
        controller->stop();
        fatal("malvek-server did not become ready in time");
    }

    const bool hidden = hidden_requested(app.args());

    auto window = create_main_window(app, *port, hidden);
    if (!window) fatal("failed to create the main window", window.error().text);

    platform::Window* main_window = *window;
    auto tray = build_tray(app, TrayTargets{
                                    .show_main_window =
                                        [main_window] {
                                            (void)main_window->show();
                                            (void)main_window->focus();
                                        },
                                    .stop_server = [controller] { controller->stop(); },
                                });
    if (!tray) fatal(tray.error().text);
    // A hidden shell with no tray to reach it from could not be reached at all.
    if (hidden && !tray->icon->in_a_tray()) {
        (void)platform::write_standard_stream(
            platform::StandardStream::error,
            "[malvek] no system tray on this desktop: showing the window although --hidden was given\n");
        (void)main_window->show();
    }

    auto poller = spawn_tray_poller(TrayPollerThread{
        .tray = tray->icon,
        .icons = std::move(tray->icons),
        .marker_dir = data_dir / "release-notified",
        .stop = controller->stop_signal(),
        // A click on a notification shows and raises the main window.
        .notify =
            [&app, main_window](std::string_view title, std::string_view body) {
                (void)platform::show_notification(app, title, body, [main_window] {
                    (void)main_window->show();
                    (void)main_window->focus();
                });
            },
        .port = *port,
    });
    if (!poller) fatal(poller.error().text);
}

void on_run_event(platform::App& app, platform::RunEvent event) {
    if (event != platform::RunEvent::exit) return;
    if (auto controller = app.state<SidecarController>()) controller->stop();
}

}  // namespace malvek
