#include <system_error>
#include <thread>

#include "tray/sound.hpp"
#include "tray/tray_poller.hpp"

namespace malvek {
namespace {

// The audio output, opened on the sound worker at the first sound: a sound server that never
// answers holds up that worker alone, never a poll.
struct LazySound {
    bool tried = false;
    std::unique_ptr<platform::AudioOutput> output;

    void play() {
        if (!tried) {
            tried = true;
            output = open_sound_output_or_warn();
        }
        if (output) play_notification_sound(*output);
    }
};

void run_tray_poller(TrayPollerThread inputs) {
    LazySound sound;
    // After the state their tasks use, so that they end before it goes.
    TrayPollerWorkers workers;
    TrayPollerServices services{
        .http_get =
            [cookie = inputs.cookie](std::string_view url, std::chrono::milliseconds limit) {
                return platform::http_get_bounded(url, limit, tray_status_max_body, cookie);
            },
        .set_image = [tray = inputs.tray](const platform::RgbaImage& image) { (void)tray->set_image(image); },
        .notify = inputs.notify,
        .play_sound = [&sound] { sound.play(); },
        .markers = std::make_shared<MarkerFolder>(inputs.marker_dir),
        .server_exit = inputs.server_exit,
    };
    TrayPoller(deliver_in_background(std::move(services), workers), std::move(inputs.icons), inputs.port)
        .run(*inputs.stop);
    // The workers end here (after what they are running), then the audio output closes; the tray
    // keeps the last image it was given.
}

}  // namespace

Result<> spawn_tray_poller(TrayPollerThread inputs) {
    try {
        std::thread(run_tray_poller, std::move(inputs)).detach();
        return {};
    } catch (const std::system_error& e) {
        return fail("failed to spawn thread: " + e.code().message());
    }
}

}  // namespace malvek
