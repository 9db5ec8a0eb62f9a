#pragma once
// The texts of the shell's two notifications.
#include <string>
#include <string_view>
#include <vector>

#include "identity.hpp"

namespace malvek {

inline constexpr std::string_view notification_title = identity::product_name;

std::string problem_notification_body(const std::vector<std::string>& domains);
std::string release_notification_body(std::string_view version);

}  // namespace malvek
