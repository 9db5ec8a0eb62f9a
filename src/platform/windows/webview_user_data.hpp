#pragma once
// The webview's user-data folder, which one browser process at a time may hold: a shell started
// again (its restart, an update) waits until the old shell's browser processes have let go of
// it, so that its own environment does not fail on a folder still in use.
#include <chrono>
#include <filesystem>

namespace malvek::platform::win {

// The browser's lock inside a user-data folder: open while a browser process uses the folder.
std::filesystem::path user_data_lock(const std::filesystem::path& user_data_folder);

// Waits until nobody holds `user_data_folder`'s lock, for at most `limit`; true when it is free
// (or was never taken), false when it is still held after the limit.
bool wait_until_user_data_is_free(const std::filesystem::path& user_data_folder, std::chrono::milliseconds limit);

}  // namespace malvek::platform::win
