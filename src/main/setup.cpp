#include "main/setup.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "identity.hpp"
#include "main/main_window.hpp"
#include "main/package_type.hpp"
#include "main/readiness.hpp"
#include "platform/error.hpp"
#include "platform/paths.hpp"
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

bool hidden_requested(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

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

    const fs::path port_file = data_dir / "server.port";

    auto resource_dir = platform::executable_dir();
    if (!resource_dir) fatal("no resource_dir available", resource_dir.error().text);
    const fs::path app_dir = *resource_dir / "app";
    const fs::path interpreter = app_dir / "php" / interpreter_name;

    auto controller = SidecarController::spawn(interpreter, app_dir, data_dir, port_file, version_text, target);
    app.manage(controller);

    auto port = wait_until_ready(port_file, readiness_limit);
    if (!port) {
        controller->stop();
        fatal("malvek-server did not become ready in time");
    }

    const bool hidden = hidden_requested(app.args());

    if (auto window = create_main_window(app, *port, hidden); !window)
        fatal("failed to create the main window", window.error().text);

    BuiltTray tray = build_tray(app);

    spawn_tray_poller(TrayPollerInputs{
        .app = &app,
        .tray = tray.icon,
        .icons = std::move(tray.icons),
        .marker_dir = data_dir / "release-notified",
        .controller = app.state<SidecarController>(),
        .port = *port,
    });
}

void on_run_event(platform::App& app, platform::RunEvent event) {
    if (event != platform::RunEvent::exit) return;
    if (auto controller = app.state<SidecarController>()) controller->stop();
}

}  // namespace malvek
