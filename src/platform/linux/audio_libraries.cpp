#include "platform/linux/audio_libraries.hpp"

#include <dlfcn.h>

#include <string>

namespace malvek::platform::linux_desktop {
namespace {

// Sonames of the runtime packages (libmpg123-0, libpulse0).
constexpr const char* library_files[] = {"libmpg123.so.0", "libpulse.so.0", "libpulse-simple.so.0"};

Result<const AudioLibraries*> load() {
    void* handles[std::size(library_files)] = {};
    for (std::size_t i = 0; i < std::size(library_files); ++i) {
        // Never closed: the table is the process's from now on.
        handles[i] = ::dlopen(library_files[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char* why = ::dlerror();
            return fail(ErrorKind::unavailable, why ? why : std::string("cannot load ") + library_files[i]);
        }
    }
    auto* table = new AudioLibraries;
    auto find = [&](const char* name) -> void* {
        for (void* handle : handles)
            if (void* symbol = ::dlsym(handle, name)) return symbol;
        return nullptr;
    };
    std::string missing;
#define MALVEK_AUDIO_FUNCTION(name)                                              \
    table->name = reinterpret_cast<decltype(&::name)>(find(#name));            \
    if (!table->name) missing += missing.empty() ? #name : ", " #name;
#include "platform/linux/audio_functions.inc"
#undef MALVEK_AUDIO_FUNCTION
    if (!missing.empty()) {
        delete table;
        return fail(ErrorKind::unavailable, "the audio libraries lack " + missing);
    }
    return table;
}

}  // namespace

Result<const AudioLibraries*> audio_libraries() {
    // Never destroyed: a sound worker may still be loading while the process ends.
    static auto* loaded = new Result<const AudioLibraries*>(load());
    return *loaded;
}

}  // namespace malvek::platform::linux_desktop
