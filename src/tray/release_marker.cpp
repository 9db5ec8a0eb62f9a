#include "tray/release_marker.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace malvek {
namespace {

std::string path_text(const std::filesystem::path& path) {
    if (auto text = platform::path_to_utf8(path)) return *text;
    return path.string();
}

bool is_marker_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

std::string clean_release_version(std::string_view version) {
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
        bool keep = c.length == 1 && is_marker_char(static_cast<unsigned char>(cleaned[pos]));
        out += keep ? cleaned[pos] : '_';
        pos += c.length;
    }
    return out;
}

std::string release_marker_name(std::string_view cleaned_target, std::string_view cleaned_version) {
    return sanitise_marker_part(cleaned_target) + "__" + sanitise_marker_part(cleaned_version) + ".notified";
}

std::optional<ReleaseNotice> claim_release_marker(const std::filesystem::path& marker_dir,
                                                  const TrayStatus& record, const TrayLog& log) {
    if (!record.release) return std::nullopt;
    std::string target = clean_release_target(record.release->target);
    std::string version = clean_release_version(record.release->version);
    if (version.empty()) return std::nullopt;
    if (target.empty()) return std::nullopt;

    std::error_code ec;
    std::filesystem::create_directories(marker_dir, ec);
    if (ec) {
        log("[tray] failed to create release marker dir " + path_text(marker_dir) + ": " + ec.message());
        return std::nullopt;
    }

    std::filesystem::path marker =
        marker_dir / platform::path_from_utf8(release_marker_name(target, version));
    auto file = platform::create_new_file(marker);
    if (!file) {
        if (file.error().kind != ErrorKind::already_exists)
            log("[tray] failed to create release marker " + path_text(marker) + ": " + file.error().text);
        return std::nullopt;
    }
    // The marker exists now; a short or unflushed write still counts as announced.
    (void)file->write("target=" + target + "\nversion=" + version + "\n");
    (void)file->flush();
    return ReleaseNotice{.version = std::move(version), .with_sound = record.notifications_sound_enabled};
}

}  // namespace malvek
