/*
 * Converts paths to and from UTF-8 where native paths are bytes: they pass unchanged, and only
 * path_to_utf8 checks them.
 */
#include "platform/text.hpp"

#include "base/utf8.hpp"

namespace malvek::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
    if (!is_valid_utf8(path.native())) return std::nullopt;
    return path.native();
}

}  // namespace malvek::platform
