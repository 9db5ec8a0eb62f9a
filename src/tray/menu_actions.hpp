#pragma once
// What the tray menu does, over the services it needs, so that it can run without a desktop.
#include <functional>
#include <string_view>

#include "platform/error.hpp"
#include "tray/tray_log.hpp"

namespace malvek {

inline constexpr std::string_view menu_id_open = "open";
inline constexpr std::string_view menu_id_toggle_autostart = "toggle_autostart";
inline constexpr std::string_view menu_id_quit = "quit";

struct MenuServices {
    std::function<Result<bool>()> autostart_is_enabled;
    std::function<Result<>()> autostart_enable;
    std::function<Result<>()> autostart_disable;
    std::function<void(bool)> set_autostart_checked;  // result ignored
    // Shows the main window and then focuses it; does nothing without one.
    std::function<void()> show_and_focus_main;
    std::function<void()> stop_server;  // empty when no controller is registered
    std::function<void(int)> request_exit;
    TrayLog log = stderr_tray_log;
};

// Runs the item with `id`; any other id does nothing.
void run_menu_action(const MenuServices& services, std::string_view id);

// Flips starting at login and sets the check mark from a fresh query after a successful change.
void toggle_autostart(const MenuServices& services);

}  // namespace malvek
