#pragma once
// One tray poll and the poller's loop, over injected effects, so that both run without a
// desktop, a server process or a sound device.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tray.hpp"
#include "tray/problem_tracker.hpp"
#include "tray/release_marker.hpp"
#include "tray/tray.hpp"
#include "tray/tray_status.hpp"

namespace malvek {

inline constexpr std::chrono::seconds tray_poll_interval{20};
inline constexpr std::chrono::seconds tray_request_limit{5};

struct PollEffects {
    std::function<void(const platform::RgbaImage&)> set_image;  // waits until applied
    std::function<void(std::string_view title, std::string_view body)> notify;
    std::function<void()> play_sound;  // empty without an audio output
    TrayLog log = stderr_tray_log;
};

// What the poller keeps from one poll to the next.
struct PollerState {
    ProblemTracker tracker;
    platform::RgbaImage image;  // the copy handed to the tray, its buffer reused poll after poll
};

// Acts on one successful record: the image, the problem and release decisions, the
// notifications (problem first) and the sound, at most once.
void handle_tray_status(const TrayStatus& record, PollerState& state, const TrayIcons& icons,
                        const std::filesystem::path& marker_dir, const PollEffects& effects);

struct PollLoopHooks {
    std::function<bool()> is_stopping;
    std::function<std::optional<TrayStatus>()> fetch;
    std::function<bool(std::chrono::nanoseconds)> wait_for_stop;  // true once a stop was requested
    std::function<void(const TrayStatus&)> handle;
};

// Polls until a stop is requested: fetch, handle, wait; a record that arrives after the stop
// request is dropped.
void run_poll_loop(const PollLoopHooks& hooks);

// "http://127.0.0.1:<port>/api/tray-status"
std::string tray_status_url(std::uint16_t port);

}  // namespace malvek
