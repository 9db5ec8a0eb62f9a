#pragma once
// The shell's one window, "main", showing the local server's user interface.
#include <cstdint>
#include <string>

#include "identity.hpp"
#include "platform/app.hpp"
#include "base/error.hpp"
#include "platform/window.hpp"

namespace malvek {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view main_window_title = identity::product_name;
inline constexpr int main_window_width = 1340;
inline constexpr int main_window_height = 900;

// "http://127.0.0.1:<port>/".
std::string content_address(std::uint16_t port);

// Creates the window on the server's address, shown unless `hidden`; its page loads either way.
Result<platform::Window*> create_main_window(platform::App& app, std::uint16_t port, bool hidden);

}  // namespace malvek
