#pragma once
// An inotify descriptor told of finished writes in a folder: a file closed after writing, or one
// renamed into it. A file written in pieces is never read half-written on its account.
#include <filesystem>
#include <string_view>

namespace malvek::platform::linux_desktop {

// A non-blocking inotify descriptor watching the folder of `file`, or -1 when it cannot be watched.
int watch_finished_writes(const std::filesystem::path& file);

// Reads every queued event from `fd`; true when one names `name` (or some were lost).
bool drain_finished_writes(int fd, std::string_view name);

}  // namespace malvek::platform::linux_desktop
