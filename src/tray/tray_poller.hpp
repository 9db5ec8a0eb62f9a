#pragma once
// The tray poller: asks the server for its status every 20 s and acts on each record, over
// injected services, so that it runs without a desktop, a server process or a sound device.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/http.hpp"
#include "platform/tray.hpp"
#include "sidecar/stop_signal.hpp"
#include "tray/background_worker.hpp"
#include "tray/problem_tracker.hpp"
#include "tray/release_marker.hpp"
#include "tray/tray.hpp"
#include "tray/tray_log.hpp"
#include "tray/tray_status.hpp"

namespace malvek {

inline constexpr std::chrono::seconds tray_poll_interval{20};
inline constexpr std::chrono::seconds tray_request_limit{5};
// A status body past this is not read: no record is that long.
inline constexpr std::size_t tray_status_max_body = 1024 * 1024;

inline constexpr std::string_view server_stopped_notification_body = "Сервер МАЛВЕК остановился";

// "http://127.0.0.1:<port>/api/tray-status"
std::string tray_status_url(std::uint16_t port);

// The record in a response; nothing for a failed request, a status of 400 or above, or a body
// that is not a TrayStatus.
std::optional<TrayStatus> tray_status_from(const Result<platform::HttpResponse>& response);

// What the poller acts through.
struct TrayPollerServices {
    std::function<Result<platform::HttpResponse>(std::string_view url, std::chrono::milliseconds limit)> http_get;
    std::function<void(const platform::RgbaImage&)> set_image;  // returns once applied
    // Shows a notification; a failure is ignored.
    std::function<void(std::string_view title, std::string_view body)> notify;
    std::function<void()> play_sound;  // empty without an audio output
    std::shared_ptr<ReleaseMarkerStore> markers;
    TrayLog log = stderr_tray_log;
    // How the server ended, once it ended by itself; nothing while it runs (and when not told).
    // Whoever learns of the end pokes the stop signal, so that the poller acts at once.
    std::function<std::optional<std::string>()> server_exit;
};

class TrayPoller {
public:
    TrayPoller(TrayPollerServices services, TrayIcons icons, std::uint16_t port,
               std::chrono::nanoseconds interval = tray_poll_interval);

    // One poll: the request, then the record acted on unless `stop` was raised meanwhile. Returns
    // the wait until the next poll.
    std::chrono::nanoseconds step(const StopSignal& stop);

    // Polls at once and then after each wait, until `stop` is raised.
    void run(const StopSignal& stop);

    // The record from the server; nothing on any failure (no answer in 5 s, status 400 or above, a
    // body that is not a TrayStatus). A response the client refused to read (a body over
    // `tray_status_max_body`) is said in one log line.
    std::optional<TrayStatus> fetch();

    // Acts on one good record: the image (when the problem state differs from the one shown),
    // the problem and release decisions, the notifications (problem first) and the sound, at
    // most once.
    void handle(const TrayStatus& record);

    // Once, for a server that ended by itself: the problem image and a notification, with the
    // sound unless the last record asked for silence.
    void announce_server_stop();

private:
    TrayPollerServices services_;
    TrayIcons icons_;
    std::string url_;
    std::chrono::nanoseconds interval_;
    ProblemTracker tracker_;
    bool sound_enabled_ = true;  // as the last good record said
    bool server_stop_announced_ = false;
    // Whether the image shown says "problems"; nothing until the first record. The tray starts
    // with the normal image, but the poller does not assume it.
    std::optional<bool> shown_problem_;
};

// Workers that take the notifications and the sound off the poller's thread.
struct TrayPollerWorkers {
    BackgroundWorker notifier;
    BackgroundWorker sound;
};

// The same services, but `notify` and `play_sound` hand their work to `workers` and return at
// once, so that a notification service or sound server that never answers delays no poll. A
// notification the notifier has no room for is dropped with a log line.
TrayPollerServices deliver_in_background(TrayPollerServices services, TrayPollerWorkers& workers);

// The poller on a detached thread over the platform's services (HTTP, the audio output opened at
// the first sound, the marker folder in `marker_dir`), delivering in the background, until
// `stop` is raised. The error is the whole message start-up
// ends with.
struct TrayPollerThread {
    std::shared_ptr<platform::TrayIcon> tray;
    TrayIcons icons;
    std::filesystem::path marker_dir;  // <data dir>/release-notified
    std::shared_ptr<const StopSignal> stop;
    std::function<void(std::string_view title, std::string_view body)> notify;
    std::uint16_t port;
    std::function<std::optional<std::string>()> server_exit;  // as in TrayPollerServices
    std::string cookie;  // "malvek_launch=<token>", sent with every poll
};
Result<> spawn_tray_poller(TrayPollerThread inputs);

}  // namespace malvek
