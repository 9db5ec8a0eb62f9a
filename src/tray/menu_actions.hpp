#pragma once
// The tray menu as one table of entries (id, text, initial check, action), over the services it
// needs, so that it builds and runs without a desktop.
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/tray.hpp"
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
    // Asks the main window's page whether it may close (its unsaved-changes prompt); true when it
    // asked, and the window's going then ends the shell, false when there was nothing to ask
    // (no window, or a quit already asked). May be empty.
    std::function<bool()> close_main_asking_page;
    std::function<void()> stop_server;  // may be empty
    std::function<void(int)> request_exit;
    TrayLog log = stderr_tray_log;
};

struct MenuEntry {
    std::string_view id;
    std::string_view text;
    // The check mark the item starts with; nothing for a plain item (null function).
    std::optional<bool> (*initial_check)(const MenuServices&);
    void (*action)(const MenuServices&);
};

// The platform's menu items from the table, with their initial check marks.
std::vector<platform::MenuItem> tray_menu_items(const MenuServices& services);

// Runs the item with `id`; any other id does nothing.
void run_menu_action(const MenuServices& services, std::string_view id);

// Flips starting at login and sets the check mark from a fresh query after a successful change.
void toggle_autostart(const MenuServices& services);

}  // namespace malvek
