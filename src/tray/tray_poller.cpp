#include "tray/tray_poller.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "platform/http.hpp"
#include "tray/poll_cycle.hpp"
#include "tray/sound.hpp"

namespace malvek {

std::optional<TrayStatus> fetch_tray_status(const std::string& url) {
    auto response = platform::http_get(url, tray_request_limit);
    if (!response || response->status >= 400) return std::nullopt;
    return parse_tray_status(response->body);
}

void run_tray_poller(TrayPollerInputs inputs) {
    const std::string url = tray_status_url(inputs.port);
    std::unique_ptr<platform::AudioOutput> audio = open_sound_output_or_warn();
    PollerState state;

    PollEffects effects;
    effects.set_image = [&](const platform::RgbaImage& image) { (void)inputs.tray->set_image(image); };
    effects.notify = inputs.notify;
    if (audio) effects.play_sound = [&] { play_notification_sound(*audio); };

    const StopSignal& stop = *inputs.stop;
    run_poll_loop(PollLoopHooks{
        .is_stopping = [&] { return stop.is_raised(); },
        .fetch = [&] { return fetch_tray_status(url); },
        .wait_for_stop = [&](std::chrono::nanoseconds limit) { return stop.wait(limit); },
        .handle =
            [&](const TrayStatus& record) {
                handle_tray_status(record, state, inputs.icons, inputs.marker_dir, effects);
            },
    });
    // The audio output closes here; the tray keeps the last image it was given.
}

Result<> spawn_tray_poller(TrayPollerInputs inputs) {
    try {
        std::thread(run_tray_poller, std::move(inputs)).detach();
        return {};
    } catch (const std::system_error& e) {
        return fail("failed to spawn thread: " + e.code().message());
    }
}

}  // namespace malvek
