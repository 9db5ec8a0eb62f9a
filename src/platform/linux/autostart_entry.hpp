#pragma once
// The XDG autostart entry that starts the shell at login: where it lives, what it holds, and how
// a written entry reads back. Kept apart from the environment so that tests can aim it anywhere.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "identity.hpp"
#include "base/error.hpp"

namespace malvek::platform::linux_desktop {

// "<identifier>.desktop"
inline constexpr std::string_view autostart_file_name = identity::desktop_file_name;

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when XDG_CONFIG_HOME is unset, empty or
// relative (as the base-directory rules say); an error when neither gives a place.
Result<std::filesystem::path> autostart_dir(std::optional<std::string_view> xdg_config_home,
                                            std::optional<std::string_view> home);

// One Exec argument: in double quotes with `"`, backquote, `$` and `\` escaped, and `%` doubled
// (the field-code escape); then escaped once more as a string value (`\` and control characters).
std::string exec_value_for(std::string_view program, std::string_view argument);

// The whole entry for `program`, started with "--hidden".
std::string autostart_entry_text(std::string_view program);

// Writes the entry to `file` through a temporary file in the same folder and a rename, creating
// the folder when it is missing.
Result<> write_autostart_entry(const std::filesystem::path& file, std::string_view program);

// True when `file` exists, says neither Hidden=true nor X-GNOME-Autostart-enabled=false, and
// its TryExec (if any) names a program that is there.
// A missing file is false, not an error; an unreadable one is an error.
Result<bool> autostart_entry_enabled(const std::filesystem::path& file);

// Removes `file`; an error when there is none.
Result<> remove_autostart_entry(const std::filesystem::path& file);

}  // namespace malvek::platform::linux_desktop
