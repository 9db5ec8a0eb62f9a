/*
 * Finds the local application data folder and the running program's own path, passing system
 * failures on as error text.
 */
#include "platform/paths.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/windows/os_error.hpp"

namespace malvek::platform {

Result<std::filesystem::path> local_data_root() {
    PWSTR folder = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    if (FAILED(hr)) {
        // The shell requires this free even after a failure; null is allowed.
        CoTaskMemFree(folder);
        return fail(win::hresult_text(hr));
    }
    std::filesystem::path path(folder);
    CoTaskMemFree(folder);
    return path;
}

Result<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return fail(win::win32_error_text(GetLastError()));
        // A complete path returns its length without the terminator, so n equal to the size means
        // truncation: 260 grows to 520, then 1040.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
    }
}

}  // namespace malvek::platform
