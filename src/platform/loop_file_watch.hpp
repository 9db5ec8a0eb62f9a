#pragma once
// Looking at a file from the event loop: when its writer has finished with it, and at a fixed
// interval as the floor, without a thread of the caller's own.
#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/app.hpp"

namespace malvek::platform {

// Calls `look` on the main thread of `app`: once soon, then whenever `file` has been finished
// (closed after writing, or renamed into place) and at least every `interval`, until `look`
// returns false. Where the folder cannot be watched, the interval alone drives it. Main thread.
void look_at_file_from_loop(App& app, const std::filesystem::path& file, std::chrono::milliseconds interval,
                            std::function<bool()> look);

}  // namespace malvek::platform
