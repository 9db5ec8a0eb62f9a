#include <system_error>
#include <thread>

#include "tray/sound.hpp"
#include "tray/tray_poller.hpp"

namespace malvek {
namespace {

void run_tray_poller(TrayPollerThread inputs) {
    std::unique_ptr<platform::AudioOutput> audio = open_sound_output_or_warn();
    TrayPollerServices services{
        .http_get =
            [](std::string_view url, std::chrono::milliseconds limit) {
                return platform::http_get_bounded(url, limit, tray_status_max_body);
            },
        .set_image = [tray = inputs.tray](const platform::RgbaImage& image) { (void)tray->set_image(image); },
        .notify = inputs.notify,
        .play_sound = nullptr,
        .markers = std::make_shared<MarkerFolder>(inputs.marker_dir),
    };
    if (audio) services.play_sound = [&audio] { play_notification_sound(*audio); };
    TrayPoller(std::move(services), std::move(inputs.icons), inputs.port).run(*inputs.stop);
    // The audio output closes here; the tray keeps the last image it was given.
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
