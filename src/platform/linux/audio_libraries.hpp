#pragma once
// The MP3 decoder and the sound server's client libraries, loaded on first use: a shell that
// plays no sound maps none of them.
#include <mpg123.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include "base/error.hpp"

namespace malvek::platform::linux_desktop {

struct AudioLibraries {
#define MALVEK_AUDIO_FUNCTION(name) decltype(&::name) name = nullptr;
#include "platform/linux/audio_functions.inc"
#undef MALVEK_AUDIO_FUNCTION
};

// Loads the libraries once (later calls return the same table, or the same error); any thread.
Result<const AudioLibraries*> audio_libraries();

}  // namespace malvek::platform::linux_desktop
