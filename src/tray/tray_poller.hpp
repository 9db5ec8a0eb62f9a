#pragma once
// The tray poller: asks the server for its status every 20 s and acts on each record.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "platform/tray.hpp"
#include "sidecar/stop_signal.hpp"
#include "tray/tray.hpp"
#include "tray/tray_status.hpp"

namespace malvek {

struct TrayPollerInputs {
    std::shared_ptr<platform::TrayIcon> tray;
    TrayIcons icons;
    std::filesystem::path marker_dir;  // <data dir>/release-notified
    std::shared_ptr<const StopSignal> stop;
    // Shows a notification; the poller's thread only, a failure is ignored.
    std::function<void(std::string_view title, std::string_view body)> notify;
    std::uint16_t port;
};

// The record at `url` through the platform's HTTP client; nothing on any failure (no answer in
// 5 s, status 400 or above, a body that is not a TrayStatus).
std::optional<TrayStatus> fetch_tray_status(const std::string& url);

// The poller thread's body, over the real platform services.
void run_tray_poller(TrayPollerInputs inputs);

// Starts the poller on a detached thread; the error is the whole message start-up ends with.
Result<> spawn_tray_poller(TrayPollerInputs inputs);

}  // namespace malvek
