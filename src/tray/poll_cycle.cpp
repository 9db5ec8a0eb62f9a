#include "tray/poll_cycle.hpp"

#include "tray/notifications.hpp"

namespace malvek {

void handle_tray_status(const TrayStatus& record, PollerState& state, const TrayIcons& icons,
                        const std::filesystem::path& marker_dir, const PollEffects& effects) {
    // A copy per poll, so the decoded images stay the poller's own; copying into the same
    // buffer each time spares a fresh megabyte allocation.
    state.image = record.has_problems ? icons.error : icons.normal;
    effects.set_image(state.image);

    ProblemDecision problem = should_notify_problems(state.tracker, record);
    // The release is claimed before anything is shown, whether or not a problem is due.
    std::optional<ReleaseNotice> release = claim_release_marker(marker_dir, record, effects.log);

    if (problem.notify) effects.notify(notification_title, problem_notification_body(record.problem_domains));
    if (release) effects.notify(notification_title, release_notification_body(release->version));

    bool wants_sound = (problem.notify && problem.with_sound) || (release && release->with_sound);
    if (wants_sound && effects.play_sound) effects.play_sound();
}

void run_poll_loop(const PollLoopHooks& hooks) {
    for (;;) {
        if (hooks.is_stopping()) return;
        std::optional<TrayStatus> record = hooks.fetch();
        if (record) {
            if (hooks.is_stopping()) return;
            hooks.handle(*record);
        }
        if (hooks.wait_for_stop(tray_poll_interval)) return;
    }
}

std::string tray_status_url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/api/tray-status";
}

}  // namespace malvek
