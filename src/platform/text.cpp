/*
 * Checks UTF-8 and converts between it and native path text. On Windows that text is UTF-16, and a
 * conversion calls the system twice, first for the length and then to fill a string of that size;
 * elsewhere the bytes are kept. A path that is not valid Unicode gives nothing.
 */
#include "platform/text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace malvek::platform {

bool is_valid_utf8(std::string_view text) {
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        int extra;
        char32_t cp;
        if (c < 0x80) { ++p; continue; }
        // The lead byte's high bits give the number of continuation bytes; its low bits start the
        // code point.
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        // With E2 82 at the end, extra is 2 and only 2 bytes are left, so p[2] would lie past the
        // end.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the 0x80 that two bytes need; ED A0 80 decodes to 0xD800, a
        // surrogate.
        if (cp < min_for_length[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

#ifdef _WIN32
std::wstring utf8_to_wide(std::string_view text) {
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

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
    const std::wstring& w = path.native();
    // This call is strict because wide_to_utf8 would put a replacement character for an unpaired
    // surrogate, and so name another path.
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), int(w.size()), nullptr, 0, nullptr,
                                nullptr);
    // An empty path also yields 0, hence the second test.
    if (n == 0 && !w.empty()) return std::nullopt;  // an unpaired surrogate
    return wide_to_utf8(w);
}
#else
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
    if (!is_valid_utf8(path.native())) return std::nullopt;
    return path.native();
}
#endif

}  // namespace malvek::platform
