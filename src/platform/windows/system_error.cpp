/*
 * Turns Windows error codes into readable UTF-8 text, asking the system for its message and
 * falling back to the bare number when there is none.
 */
#ifdef _WIN32
#include "platform/windows/system_error.hpp"

#include <windows.h>

#include <cstdio>

#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform::win {
namespace {

std::wstring system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence the pointer to a pointer, and LocalFree releases it.
    // Inserts such as %1 stay as they are, because no arguments are passed for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text;
}

}  // namespace

std::string win32_error_text(unsigned long code) {
    std::wstring text = system_message(code);
    if (text.empty()) return "Windows error " + std::to_string(code);
    return wide_to_utf8(text);
}

std::string hresult_text(long hr) {
    char hex[16];
    // The cast prints negative codes as eight digits: E_FAIL becomes 0x80004005.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    std::wstring text = system_message(static_cast<DWORD>(hr));
    if (text.empty()) return std::string("HRESULT ") + hex;
    return wide_to_utf8(text) + " (" + hex + ")";
}

}  // namespace malvek::platform::win
#endif
