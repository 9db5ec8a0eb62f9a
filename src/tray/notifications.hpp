#pragma once
// The texts of the shell's two notifications, and showing them.
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "tray/release_marker.hpp"

namespace malvek {

inline constexpr std::string_view notification_title = "МАЛВЕК";

std::string problem_notification_body(const std::vector<std::string>& domains);
std::string release_notification_body(std::string_view version);

// The poller's thread only; a failure to show is ignored.
void show_problem_notification(platform::App& app, const std::vector<std::string>& domains);
void show_release_notification(platform::App& app, const ReleaseNotice& notice);

}  // namespace malvek
