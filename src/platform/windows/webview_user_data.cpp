#include "platform/windows/webview_user_data.hpp"

#include <windows.h>

#include <thread>

namespace malvek::platform::win {

std::filesystem::path user_data_lock(const std::filesystem::path& user_data_folder) {
    return user_data_folder / L"EBWebView" / L"lockfile";
}

bool wait_until_user_data_is_free(const std::filesystem::path& user_data_folder, std::chrono::milliseconds limit) {
    const std::filesystem::path lock = user_data_lock(user_data_folder);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The browser holds its lock open without sharing: opening it without sharing either
        // fails for as long as a browser process is there.
        HANDLE held = CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
            return true;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) return true;  // no lock: nobody there
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace malvek::platform::win
