#pragma once
// The notification sound: the embedded MP3, played on the default audio output.
#include <memory>

#include "platform/audio.hpp"
#include "base/error.hpp"
#include "tray/tray_log.hpp"

namespace malvek {

Result<std::unique_ptr<platform::AudioOutput>> open_sound_output();

// Opens the output once for the poller; without one, says so in one line and returns nothing.
std::unique_ptr<platform::AudioOutput> open_sound_output_or_warn(const TrayLog& log = stderr_tray_log);

// Starts the sound and returns at once; a failure affects only this playback and is silent.
void play_notification_sound(platform::AudioOutput& output);

}  // namespace malvek
