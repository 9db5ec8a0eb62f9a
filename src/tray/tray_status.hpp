#pragma once
// The status record the server answers at /api/tray-status, and its strict reader.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace malvek {

// Where the server answers with the record, on its own address.
inline constexpr std::string_view tray_status_path = "/api/tray-status";

struct TrayReleaseStatus {
    std::string target;
    std::string version;
    std::optional<std::string> installed_version;
    std::optional<std::string> release_url;
};

struct TrayStatus {
    bool has_problems = false;
    std::vector<std::string> problem_domains;
    std::optional<std::string> last_new_problem_at;
    bool notifications_sound_enabled = true;
    std::optional<TrayReleaseStatus> release;
};

// Reads `body` as exactly one JSON object (only space, tab, LF and CR around it) holding a
// TrayStatus. Nothing when the body is not JSON, a listed key repeats, a listed value has the
// wrong type, a required key is missing, the body starts with a byte-order mark, or it holds a NUL
// byte anywhere. Unknown keys are skipped whatever their well-formed value, numbers beyond a
// double's range included.
std::optional<TrayStatus> parse_tray_status(std::string_view body);

}  // namespace malvek
