/*
 * Looks up the system's text for an error code, trims it, and falls back to the bare number when
 * there is none; the failure helpers put the caller's description in front.
 */
#include "platform/windows/os_error.hpp"

#include <windows.h>

#include <cstdio>

#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform::win {
namespace {

// WinHTTP keeps the messages of its own codes (12001 to 12199) in its DLL.
constexpr unsigned long winhttp_first_code = 12000;
constexpr unsigned long winhttp_last_code = 12199;

std::wstring system_message(DWORD code) {
    // IGNORE_INSERTS is needed because no arguments are passed for placeholders such as %1. With
    // ALLOCATE_BUFFER the system allocates the text, hence the pointer to a pointer below and the
    // LocalFree.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    if (code >= winhttp_first_code && code <= winhttp_last_code) {
        // Takes no reference, so there is nothing to free; if the DLL is not loaded, only the
        // system's table is searched.
        module = GetModuleHandleW(L"winhttp.dll");
        if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied", ready to be embedded.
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
    // The cast prints a negative HRESULT as its eight hex digits, e.g. 0x80070005.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    std::wstring text = system_message(static_cast<DWORD>(hr));
    if (text.empty()) return std::string("HRESULT ") + hex;
    return wide_to_utf8(text) + " (" + hex + ")";
}

std::unexpected<Error> win32_failure(std::string_view what, unsigned long code) {
    return fail(std::string(what) + ": " + win32_error_text(code));
}

std::unexpected<Error> hresult_failure(std::string_view what, long hr) {
    return fail(std::string(what) + ": " + hresult_text(hr));
}

}  // namespace malvek::platform::win
