#include "platform/windows/app_origin.hpp"

#include "assets/embedded.hpp"

namespace malvek::platform {

std::optional<AppOriginResponse> answer_app_origin_request(std::wstring_view uri) {
    if (!uri.starts_with(app_origin)) return std::nullopt;
    std::wstring_view rest = uri.substr(app_origin.size());
    // The origin ends at the host: "https://malvek.app.example/" or ":8443" is another origin.
    if (!rest.empty() && rest.front() != L'/' && rest.front() != L'?' && rest.front() != L'#') return std::nullopt;
    return AppOriginResponse{200, L"OK", L"Content-Type: text/html; charset=utf-8", embedded::index_html()};
}

}  // namespace malvek::platform
