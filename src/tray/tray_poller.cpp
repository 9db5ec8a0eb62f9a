#include "tray/tray_poller.hpp"

#include <utility>

#include "tray/notifications.hpp"

namespace malvek {

std::string tray_status_url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(tray_status_path);
}

TrayPoller::TrayPoller(TrayPollerServices services, TrayIcons icons, std::uint16_t port,
                       std::chrono::nanoseconds interval)
    : services_(std::move(services)), icons_(std::move(icons)), url_(tray_status_url(port)), interval_(interval) {}

std::optional<TrayStatus> tray_status_from(const Result<platform::HttpResponse>& response) {
    if (!response || response->status >= 400) return std::nullopt;
    return parse_tray_status(response->body);
}

std::optional<TrayStatus> TrayPoller::fetch() {
    Result<platform::HttpResponse> response = services_.http_get(url_, tray_request_limit);
    if (!response && response.error().kind == ErrorKind::invalid_data)
        services_.log("[tray] status request failed: " + response.error().text);
    return tray_status_from(response);
}

void TrayPoller::announce_server_stop() {
    if (std::exchange(server_stop_announced_, true)) return;
    if (shown_problem_ != true) {
        services_.set_image(icons_.error);
        shown_problem_ = true;
    }
    services_.notify(notification_title, server_stopped_notification_body);
    if (sound_enabled_ && services_.play_sound) services_.play_sound();
}

void TrayPoller::handle(const TrayStatus& record) {
    sound_enabled_ = record.notifications_sound_enabled;
    // The image follows the problem state; the tray is told only when that state changes.
    if (shown_problem_ != record.has_problems) {
        services_.set_image(record.has_problems ? icons_.error : icons_.normal);
        shown_problem_ = record.has_problems;
    }

    ProblemDecision problem = should_notify_problems(tracker_, record);
    // The release is claimed before anything is shown, whether or not a problem is due.
    std::optional<ReleaseNotice> release = claim_release_marker(*services_.markers, record, services_.log);

    if (problem.notify) services_.notify(notification_title, problem_notification_body(record.problem_domains));
    if (release) services_.notify(notification_title, release_notification_body(release->version));

    bool wants_sound = (problem.notify && problem.with_sound) || (release && release->with_sound);
    if (wants_sound && services_.play_sound) services_.play_sound();
}

std::chrono::nanoseconds TrayPoller::step(const StopSignal& stop) {
    if (services_.server_exit && services_.server_exit()) {
        announce_server_stop();
        return interval_;  // the server's address answers nothing any more
    }
    // A record that arrives after the stop request is dropped.
    if (std::optional<TrayStatus> record = fetch(); record && !stop.is_raised()) handle(*record);
    return interval_;
}

void TrayPoller::run(const StopSignal& stop) {
    // A server that ends by itself ends the wait at once, and is announced once.
    auto ended_unannounced = [this] {
        return !server_stop_announced_ && services_.server_exit && services_.server_exit().has_value();
    };
    while (!stop.is_raised()) {
        if (stop.wait_until(step(stop), ended_unannounced)) return;
    }
}

TrayPollerServices deliver_in_background(TrayPollerServices services, TrayPollerWorkers& workers) {
    // Shared with the tasks, which may outlive the poller's copy of the services.
    if (services.notify) {
        auto notify = std::make_shared<const decltype(services.notify)>(std::move(services.notify));
        services.notify = [&workers, notify, log = services.log](std::string_view title, std::string_view body) {
            if (!workers.notifier.post([notify, t = std::string(title), b = std::string(body)] { (*notify)(t, b); }))
                log("[tray] notification dropped: the notification service is not keeping up");
        };
    }
    if (services.play_sound) {
        auto play = std::make_shared<const decltype(services.play_sound)>(std::move(services.play_sound));
        services.play_sound = [&workers, play] { (void)workers.sound.post([play] { (*play)(); }); };
    }
    return services;
}

}  // namespace malvek
