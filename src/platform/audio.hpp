#pragma once
// Audio output with an MP3 decoder.
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace malvek::platform {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;  // closing cuts short a sound still playing
    // Decodes `mp3` from memory and starts playing it on the output's own thread; returns at once.
    // `mp3` must outlive the playback (embedded data does).
    virtual Result<> play_mp3(std::span<const std::uint8_t> mp3) = 0;
};

// The default output device, else the first other device that opens; else the default's error.
Result<std::unique_ptr<AudioOutput>> open_audio_output();

}  // namespace malvek::platform
