#include "tray/tray_poller.hpp"

#include <system_error>
#include <thread>

#include "platform/notify.hpp"
#include "tray/poll_cycle.hpp"
#include "tray/sound.hpp"

namespace malvek {

void run_tray_poller(TrayPollerInputs inputs) {
    const std::string url = tray_status_url(inputs.port);
    std::unique_ptr<platform::AudioOutput> audio = open_sound_output_or_warn();
    PollerState state;

    PollEffects effects;
    effects.set_image = [&](const platform::RgbaImage& image) { (void)inputs.tray->set_image(image); };
    effects.notify = [&](std::string_view title, std::string_view body) {
        (void)platform::show_notification(*inputs.app, title, body);
    };
    if (audio) effects.play_sound = [&] { play_notification_sound(*audio); };

    const SidecarController& controller = *inputs.controller;
    run_poll_loop(PollLoopHooks{
        .is_stopping = [&] { return controller.is_stopping(); },
        .fetch = [&] { return fetch_tray_status(url); },
        .wait_for_stop = [&](std::chrono::nanoseconds limit) { return controller.wait_for_stop(limit); },
        .handle =
            [&](const TrayStatus& record) {
                handle_tray_status(record, state, inputs.icons, inputs.marker_dir, effects);
            },
    });
    // The audio output closes here; the tray keeps the last image it was given.
}

void spawn_tray_poller(TrayPollerInputs inputs) {
    try {
        std::thread(run_tray_poller, std::move(inputs)).detach();
    } catch (const std::system_error& e) {
        fatal("failed to spawn thread", e.code().message());
    }
}

}  // namespace malvek
