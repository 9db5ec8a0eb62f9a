#pragma once
// Where the tray's one-line messages go: standard error, unless a test listens instead.
#include <functional>
#include <string_view>

namespace malvek {

using TrayLog = std::function<void(std::string_view line)>;

// Writes the line and a line end to standard error; dropped when there is no standard error.
void stderr_tray_log(std::string_view line);

}  // namespace malvek
