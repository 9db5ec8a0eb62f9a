#pragma once
// UTF-8 is the shell's text everywhere; these are the only conversions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace malvek::platform {

bool is_valid_utf8(std::string_view text);

std::filesystem::path path_from_utf8(std::string_view text);
// The path as UTF-8, or nothing when it is not valid Unicode.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

#ifdef _WIN32
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);
#endif

}  // namespace malvek::platform
