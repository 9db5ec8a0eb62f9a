/*
 * Assembles the tray in dependency order: decoded icons, then the menu, then the icon that shows
 * both and sends menu choices to run_menu_action(). The first failure ends the build and, for menu
 * and icon, keeps the error's kind and code under a longer text.
 */
#include "tray/tray.hpp"

#include "platform/autostart.hpp"
#include "tray/menu_actions.hpp"

namespace malvek {
namespace {

// `app` is captured by reference and must outlive the returned services; the menu is shared, so
// they keep it alive.
MenuServices menu_services(platform::App& app, const TrayTargets& targets,
                           std::shared_ptr<platform::TrayMenu> menu) {
    MenuServices s;
    s.autostart_is_enabled = [] { return platform::autostart_is_enabled(); };
    s.autostart_enable = [] { return platform::autostart_enable(); };
    s.autostart_disable = [] { return platform::autostart_disable(); };
    s.set_autostart_checked = [menu = std::move(menu)](bool checked) {
        if (menu) (void)menu->set_checked(menu_id_toggle_autostart, checked);
    };
    s.show_and_focus_main = targets.show_main_window;
    s.close_main_asking_page = targets.close_main_window;
    s.stop_server = targets.stop_server;
    s.request_exit = [&app](int status) { app.request_exit(status); };
    return s;
}

}  // namespace

Result<BuiltTray> build_tray(platform::App& app, TrayTargets targets) {
    auto icons = decode_tray_icons();
    if (!icons) return std::unexpected(icons.error());

    // The menu doesn't exist yet, hence nullptr: building the items only asks whether autostart is
    // enabled and never sets a check mark.
    auto menu = platform::create_tray_menu(tray_menu_items(menu_services(app, targets, nullptr)));
    if (!menu) return fail(menu.error().kind, "failed to build tray menu: " + menu.error().text, menu.error().code);

    // A second set of services, now holding the real menu, lets the autostart action update its
    // check mark.
    auto icon = platform::create_tray_icon(
        app, icons->normal, *menu,
        [services = menu_services(app, targets, *menu)](std::string_view id) { run_menu_action(services, id); });
    if (!icon) return fail(icon.error().kind, "failed to build tray icon: " + icon.error().text, icon.error().code);
    return BuiltTray{.icon = std::move(*icon), .icons = std::move(*icons)};
}

}  // namespace malvek
