#pragma once
// The application's own origin: every path on it is answered with the embedded loading page.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace malvek::platform {

inline constexpr std::wstring_view app_origin = L"https://malvek.app";
inline constexpr std::wstring_view app_origin_filter = L"https://malvek.app/*";

struct AppOriginResponse {
    int status;
    std::wstring_view reason;
    std::wstring_view headers;  // CRLF-separated "Name: value" lines
    std::span<const std::uint8_t> body;
};

// The answer to a request for `uri`, or nothing when `uri` is not on the application's origin.
std::optional<AppOriginResponse> answer_app_origin_request(std::wstring_view uri);

}  // namespace malvek::platform
