#include "platform/windows/window_cookie.hpp"

namespace malvek::platform {
namespace {

std::optional<SessionCookie> kept_cookie;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

void set_session_cookie(App&, const SessionCookie& cookie) { kept_cookie = cookie; }

namespace win {

const std::optional<SessionCookie>& session_cookie() { return kept_cookie; }

std::string cookie_header_with(std::string_view existing, const SessionCookie& cookie) {
    std::string header;
    while (!existing.empty()) {
        const std::size_t end = existing.find(';');
        const std::string_view pair = trimmed(existing.substr(0, end));
        existing.remove_prefix(end == std::string_view::npos ? existing.size() : end + 1);
        const std::string_view name = trimmed(pair.substr(0, pair.find('=')));
        if (pair.empty() || name == cookie.name) continue;
        header.append(pair).append("; ");
    }
    return header + cookie.name + "=" + cookie.value;
}

}  // namespace win
}  // namespace malvek::platform
