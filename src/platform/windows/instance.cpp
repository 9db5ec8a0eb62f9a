// One shell per user and data directory: a named mutex in the session's local namespace, and a
// message-only window of the first shell that a later launch asks to show the main window.
#include "platform/instance.hpp"

#include <windows.h>

#include <cstdint>
#include <string>

#include "identity.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform {
namespace {

constexpr UINT show_request = WM_APP + 1;

// FNV-1a of the data directory, so that shells of different data directories never meet.
std::wstring data_dir_key(const std::filesystem::path& data_dir) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (wchar_t c : data_dir.native()) {
        hash ^= std::uint64_t(c);
        hash *= 0x100000001b3ull;
    }
    wchar_t text[17];
    swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return utf8_to_wide(identity::identifier) + L"." + text;
}

LRESULT CALLBACK show_request_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == show_request) {
        auto* on_show = reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (on_show && *on_show) (*on_show)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Result<InstanceRole> claim_single_instance(App&, const std::filesystem::path& data_dir, bool quiet,
                                           std::function<void()> on_show_request) {
    const std::wstring key = data_dir_key(data_dir);
    // Never closed: the mutex lasts as long as the process, and the system drops it with it.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, (L"Local\\" + key).c_str());
    if (!mutex) return fail(win::win32_error_text(GetLastError()));
    const std::wstring window_class = key + L".instance";
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (!quiet) {
            if (HWND first = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr)) {
                DWORD first_process = 0;
                GetWindowThreadProcessId(first, &first_process);
                AllowSetForegroundWindow(first_process);  // its window may come to the front
                PostMessageW(first, show_request, 0, 0);
            }
        }
        return InstanceRole::handed_over;
    }

    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = show_request_window;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = window_class.c_str();
    if (!RegisterClassExW(&cls)) return fail(win::win32_error_text(GetLastError()));
    HWND window = CreateWindowExW(0, window_class.c_str(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  cls.hInstance, nullptr);
    if (!window) return fail(win::win32_error_text(GetLastError()));
    // Lives as long as the window, which lives as long as the process.
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(new std::function<void()>(std::move(on_show_request))));
    return InstanceRole::first;
}

}  // namespace malvek::platform
