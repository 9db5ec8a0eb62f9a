/*
 * Turns a release record into at most one notice. Target and version are cleaned, then made into a
 * file name, and the store's create_once() decides whether this release is new.
 */
#include "tray/release_marker.hpp"

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace malvek {
namespace {

bool is_marker_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

std::string clean_release_version(std::string_view version) {
    // Without a "+", find() gives npos and substr() keeps the whole text; "1.4.0+b7" becomes
    // "1.4.0", so builds of one version share a marker.
    return std::string(trim_unicode_space(version.substr(0, version.find('+'))));
}

std::string clean_release_target(std::string_view target) {
    return std::string(trim_unicode_space(target));
}

std::string sanitise_marker_part(std::string_view cleaned) {
    std::string out;
    out.reserve(cleaned.size());
    for (std::size_t pos = 0; pos < cleaned.size();) {
        Utf8Char c = decode_utf8_at(cleaned, pos);
        // The length is tested first, so a multi-byte character is replaced as a whole: "1é"
        // becomes "1_", not "1__".
        bool keep = c.length == 1 && is_marker_char(static_cast<unsigned char>(cleaned[pos]));
        out += keep ? cleaned[pos] : '_';
        pos += c.length;
    }
    return out;
}

std::string release_marker_name(std::string_view cleaned_target, std::string_view cleaned_version) {
    return sanitise_marker_part(cleaned_target) + "__" + sanitise_marker_part(cleaned_version) + ".notified";
}

std::optional<ReleaseNotice> claim_release_marker(ReleaseMarkerStore& store, const TrayStatus& record,
                                                  const TrayLog& log) {
    if (!record.release) return std::nullopt;
    std::string target = clean_release_target(record.release->target);
    std::string version = clean_release_version(record.release->version);
    // With either part empty no marker is made, so a later complete record can still be announced.
    if (version.empty()) return std::nullopt;
    if (target.empty()) return std::nullopt;

    // The marker comes before the notice: a stop in between loses the announcement rather than
    // repeating it.
    auto made = store.create_once(release_marker_name(target, version),
                                  "target=" + target + "\nversion=" + version + "\n");
    // Without a marker nothing would prevent a repeat at the next poll, so the release isn't
    // announced; the next record tries again.
    if (!made) {
        log("[tray] " + made.error().text);
        return std::nullopt;
    }
    if (!*made) return std::nullopt;  // announced before
    return ReleaseNotice{.version = std::move(version), .with_sound = record.notifications_sound_enabled};
}

}  // namespace malvek
