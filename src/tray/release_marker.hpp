#pragma once
// Release-notified markers: one file per announced release, so that each is announced once.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tray/tray_log.hpp"
#include "tray/tray_status.hpp"

namespace malvek {

struct ReleaseNotice {
    std::string version;  // cleaned: before the first "+", white space trimmed
    bool with_sound = false;
    bool operator==(const ReleaseNotice&) const = default;
};

// The version text before its first "+", without surrounding white space.
std::string clean_release_version(std::string_view version);
// The target without surrounding white space.
std::string clean_release_target(std::string_view target);
// One "_" for each character that is not an ASCII letter or digit, "-", "." or "_".
std::string sanitise_marker_part(std::string_view cleaned);
// "<target>__<version>.notified" from the cleaned texts.
std::string release_marker_name(std::string_view cleaned_target, std::string_view cleaned_version);

// Creates the marker of `record`'s release in `marker_dir` unless it exists. A notice when the
// release is due now; nothing when there is no release, it was announced before, or the marker
// cannot be made (reported through `log`).
std::optional<ReleaseNotice> claim_release_marker(const std::filesystem::path& marker_dir,
                                                  const TrayStatus& record,
                                                  const TrayLog& log = stderr_tray_log);

}  // namespace malvek
