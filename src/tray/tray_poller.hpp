#pragma once
// The tray poller: asks the server for its status every 20 s and acts on each record.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/app.hpp"
#include "platform/tray.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "tray/tray.hpp"

namespace malvek {

struct TrayPollerInputs {
    platform::App* app;
    std::shared_ptr<platform::TrayIcon> tray;
    TrayIcons icons;
    std::filesystem::path marker_dir;  // <data dir>/release-notified
    std::shared_ptr<SidecarController> controller;
    std::uint16_t port;
};

// Starts the poller on a detached thread; failure to start it is fatal ("failed to spawn thread").
void spawn_tray_poller(TrayPollerInputs inputs);

}  // namespace malvek
