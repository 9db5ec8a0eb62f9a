/*
 * Answers every path, query and fragment on the application's origin with the same embedded HTML
 * page, and builds URLs on that origin.
 */
#include "platform/windows/app_origin.hpp"

#include "assets/embedded.hpp"
#include "platform/window.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform {

std::optional<AppOriginResponse> answer_app_origin_request(std::wstring_view uri) {
    if (!uri.starts_with(app_origin)) return std::nullopt;
    std::wstring_view rest = uri.substr(app_origin.size());
    // The origin ends at the host: "https://malvek.app.example/" or ":8443" is another origin.
    if (!rest.empty() && rest.front() != L'/' && rest.front() != L'?' && rest.front() != L'#') return std::nullopt;
    return AppOriginResponse{200, L"OK", L"Content-Type: text/html; charset=utf-8", embedded::index_html()};
}

// `path` is appended as it is, so a non-empty one brings its own leading slash.
std::string app_origin_url(std::string_view path) { return wide_to_utf8(app_origin) + std::string(path); }

}  // namespace malvek::platform
