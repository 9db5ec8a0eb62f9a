#pragma once
// The main window's place, kept in the data folder for the next start.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/window_place.hpp"

namespace malvek {

// "x y width height maximized" ("120 80 1340 900 0"); nothing for any other text or a size
// that is no size.
std::optional<platform::WindowPlace> parse_window_place(std::string_view text);
std::string format_window_place(const platform::WindowPlace& place);

// `place` moved (and, if need be, shrunk) into the monitor it overlaps most; nothing when it
// overlaps none of `monitors` (its monitor is gone): the window then takes the default place.
std::optional<platform::WindowPlace> place_on_present_monitor(const platform::WindowPlace& place,
                                                              std::span<const platform::ScreenArea> monitors);

// The place kept in `file`, or nothing when there is none or it cannot be read.
std::optional<platform::WindowPlace> read_kept_window_place(const std::filesystem::path& file);

// Replaces `file` with `place` in one step; a failure only loses the place for the next start.
void keep_window_place(const std::filesystem::path& file, const platform::WindowPlace& place);

}  // namespace malvek
