/*
 * Converts between UTF-8 strings and the UTF-16 that Windows calls and paths use. The two general
 * conversions ask the system for the length first, then fill a string of that size.
 */
#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"

#include <windows.h>

namespace malvek::platform {

std::wstring utf8_to_wide(std::string_view text) {
    // The system call rejects a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string wide_to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(utf8_to_wide(text)); }

// Strict where wide_to_utf8 is lenient: that one would replace an unpaired surrogate and so name a
// different file. An empty path gives an empty string.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
    const std::wstring& w = path.native();
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), int(w.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n == 0 && !w.empty()) return std::nullopt;  // an unpaired surrogate
    return wide_to_utf8(w);
}

}  // namespace malvek::platform
