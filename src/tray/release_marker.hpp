#pragma once
// Release-notified markers: one file per announced release, so that each is announced once.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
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

// Where the markers are kept.
class ReleaseMarkerStore {
public:
    virtual ~ReleaseMarkerStore() = default;
    // Makes the marker `name` holding `contents` unless it exists: true when it was made now,
    // false when it was there already. The error's text is the message to log after "[tray] ".
    virtual Result<bool> create_once(std::string_view name, std::string_view contents) = 0;
};

// The markers as files in a folder (<data dir>/release-notified), made when first needed.
class MarkerFolder final : public ReleaseMarkerStore {
public:
    explicit MarkerFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
    Result<bool> create_once(std::string_view name, std::string_view contents) override;

private:
    std::filesystem::path dir_;
};

// Creates the marker of `record`'s release unless it exists. A notice when the release is due
// now; nothing when there is no release, it was announced before, or the marker cannot be made
// (reported through `log`).
std::optional<ReleaseNotice> claim_release_marker(ReleaseMarkerStore& store, const TrayStatus& record,
                                                  const TrayLog& log = stderr_tray_log);

}  // namespace malvek
