#pragma once
// Paths and system text to and from UTF-8, the shell's text everywhere; these are the only
// conversions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace malvek::platform {

std::filesystem::path path_from_utf8(std::string_view text);
// The path as UTF-8, or nothing when it is not valid Unicode.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

}  // namespace malvek::platform
