#pragma once
// MP3 from memory to 16-bit PCM, through Media Foundation.
#include <windows.h>
#include <mmreg.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace malvek::platform::win {

struct PcmSound {
    std::vector<std::uint8_t> format;  // a WAVEFORMATEX (or a longer structure that starts with one)
    std::vector<std::uint8_t> samples;

    const WAVEFORMATEX& wave_format() const { return *reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
};

// Decodes all of `mp3`. Any thread: sets up COM and Media Foundation for the call.
Result<PcmSound> decode_mp3(std::span<const std::uint8_t> mp3);

}  // namespace malvek::platform::win
