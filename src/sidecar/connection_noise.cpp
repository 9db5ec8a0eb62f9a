#include "sidecar/connection_noise.hpp"

#include <algorithm>

#include "tray/tray_status.hpp"

namespace malvek {
namespace {

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes "[...] " off the front of `line`; false when it does not start so.
bool take_bracketed(std::string_view& line, std::string_view* inside = nullptr) {
    if (!line.starts_with('[')) return false;
    const auto end = line.find("] ");
    if (end == std::string_view::npos) return false;
    if (inside) *inside = line.substr(1, end - 1);
    line.remove_prefix(end + 2);
    return true;
}

// "GET /api/tray-status", alone or followed by a query or by more words.
bool is_status_request(std::string_view text) {
    constexpr std::string_view method = "GET ";
    if (!text.starts_with(method)) return false;
    text.remove_prefix(method.size());
    if (!text.starts_with(tray_status_path)) return false;
    text.remove_prefix(tray_status_path.size());
    return text.empty() || text.front() == ' ' || text.front() == '?';
}

// "127.0.0.1:40312", "[::1]:40312"
bool is_client_address(std::string_view text) {
    const auto colon = text.rfind(':');
    return colon != std::string_view::npos && colon > 0 && digits(text.substr(colon + 1)) &&
           text.find(' ') == std::string_view::npos;
}

// PHP's built-in server: "[Mon Dec 21 21:30:00 2026] 127.0.0.1:40312 <what>", with
// "[<pid>] " in front when it runs workers.
bool is_php_server_connection_line(std::string_view line) {
    std::string_view rest = line, inside;
    if (!take_bracketed(rest, &inside)) return false;
    if (digits(inside) && !take_bracketed(rest)) return false;
    const auto space = rest.find(' ');
    if (space == std::string_view::npos || !is_client_address(rest.substr(0, space))) return false;
    const std::string_view what = rest.substr(space + 1);
    if (what == "Accepted" || what == "Closing" || what.starts_with("Closed without sending a request")) return true;
    // "[200]: GET /api/tray-status"
    const auto end = what.find("]: ");
    return what.starts_with('[') && end != std::string_view::npos && digits(what.substr(1, end - 1)) &&
           is_status_request(what.substr(end + 3));
}

}  // namespace

bool is_connection_noise(std::string_view line) {
    return is_status_request(line) || is_php_server_connection_line(line);
}

}  // namespace malvek
