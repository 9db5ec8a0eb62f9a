/*
 * Builds the tray menu from one table and runs its actions through the same table. Item ids tie
 * the two together: tray_menu_items() hands them out, and run_menu_action() looks up the one that
 * comes back. The actions reach the outside only through MenuServices.
 */
#include "tray/menu_actions.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace malvek {

// On failure the check mark isn't touched, so it keeps showing the last known state.
void toggle_autostart(const MenuServices& services) {
    Result<bool> enabled = services.autostart_is_enabled();
    // A failed query counts as "not enabled": the toggle then tries to enable.
    Result<> changed = enabled.value_or(false) ? services.autostart_disable() : services.autostart_enable();
    if (!changed) {
        services.log("[tray] failed to toggle autostart: " + changed.error().text);
        return;
    }
    // Queried again rather than negated, so the mark shows what the system reports after the
    // change.
    services.set_autostart_checked(services.autostart_is_enabled().value_or(false));
}

namespace {

constexpr std::array entries{
    MenuEntry{
        .id = menu_id_open,
        .text = "Открыть окно",
        .initial_check = nullptr,
        .action = [](const MenuServices& s) { s.show_and_focus_main(); },
    },
    MenuEntry{
        .id = menu_id_toggle_autostart,
        .text = "Запускать при входе в систему",
        // A failed query is not reported: the item starts unticked.
        .initial_check = [](const MenuServices& s) -> std::optional<bool> {
            return s.autostart_is_enabled().value_or(false);
        },
        .action = toggle_autostart,
    },
    MenuEntry{
        .id = menu_id_quit,
        .text = "Выход",
        .initial_check = nullptr,
        .action =
            [](const MenuServices& s) {
                // The page is asked first; a second quit, while it still asks, never waits.
                if (s.close_main_asking_page && s.close_main_asking_page()) return;
                // Reached only when the page wasn't asked. When it was, the window's closing ends
                // the shell, so neither the server nor the exit may be touched here.
                if (s.stop_server) s.stop_server();
                s.request_exit(0);
            },
    },
};

}  // namespace


std::vector<platform::MenuItem> tray_menu_items(const MenuServices& services) {
    std::vector<platform::MenuItem> items;
    for (const MenuEntry& entry : entries) {
        // A null initial_check gives nullopt, a plain item; false would give a checkable item that
        // starts unticked.
        items.push_back({.id = std::string(entry.id),
                         .text = std::string(entry.text),
                         .checked = entry.initial_check ? entry.initial_check(services) : std::nullopt});
    }
    return items;
}

void run_menu_action(const MenuServices& services, std::string_view id) {
    auto entry = std::ranges::find(entries, id, &MenuEntry::id);
    if (entry != entries.end()) entry->action(services);
}

}  // namespace malvek
