/*
 * Opens the audio output and plays the embedded sound on it; a missing device becomes a logged
 * line and a null pointer, not an error.
 */
#include "tray/sound.hpp"

#include "assets/embedded.hpp"

namespace malvek {

Result<std::unique_ptr<platform::AudioOutput>> open_sound_output() {
    return platform::open_audio_output();
}

std::unique_ptr<platform::AudioOutput> open_sound_output_or_warn(const TrayLog& log) {
    auto output = open_sound_output();
    if (!output) {
        log("[tray] no audio output available, notifications will be silent: " + output.error().text);
        return nullptr;
    }
    // The unique_ptr inside the result can't be copied, so it is moved out.
    return std::move(*output);
}

void play_notification_sound(platform::AudioOutput& output) {
    (void)output.play_mp3(embedded::notification_mp3());
}

}  // namespace malvek
