#include "tray/menu_actions.hpp"

#include <string>

namespace malvek {

void toggle_autostart(const MenuServices& services) {
    Result<bool> enabled = services.autostart_is_enabled();
    // A failed query counts as "not enabled": the toggle then tries to enable.
    Result<> changed = enabled.value_or(false) ? services.autostart_disable() : services.autostart_enable();
    if (!changed) {
        services.log("[tray] failed to toggle autostart: " + changed.error().text);
        return;
    }
    services.set_autostart_checked(services.autostart_is_enabled().value_or(false));
}

void run_menu_action(const MenuServices& services, std::string_view id) {
    if (id == menu_id_open) {
        services.show_and_focus_main();
    } else if (id == menu_id_toggle_autostart) {
        toggle_autostart(services);
    } else if (id == menu_id_quit) {
        if (services.stop_server) services.stop_server();
        services.request_exit(0);
    }
}

}  // namespace malvek
