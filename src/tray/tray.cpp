#include "tray/tray.hpp"

#include "assets/embedded.hpp"
#include "platform/autostart.hpp"
#include "platform/window.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "tray/menu_actions.hpp"
#include "tray/png_image.hpp"

namespace malvek {
namespace {

// The menu, kept where handle_menu_event can find it to set the autostart check mark.
struct TrayMenuState {
    std::shared_ptr<platform::TrayMenu> menu;
};

MenuServices menu_services(platform::App& app, std::shared_ptr<platform::TrayMenu> menu) {
    MenuServices s;
    s.autostart_is_enabled = [] { return platform::autostart_is_enabled(); };
    s.autostart_enable = [] { return platform::autostart_enable(); };
    s.autostart_disable = [] { return platform::autostart_disable(); };
    s.set_autostart_checked = [menu](bool checked) {
        if (menu) (void)menu->set_checked(menu_id_toggle_autostart, checked);
    };
    s.show_and_focus_main = [&app] {
        if (platform::Window* window = app.window("main")) {
            (void)window->show();
            (void)window->focus();
        }
    };
    if (auto controller = app.state<SidecarController>()) {
        s.stop_server = [controller] { controller->stop(); };
    }
    s.request_exit = [&app](int status) { app.request_exit(status); };
    return s;
}

void handle_menu_event_with(platform::App& app, std::shared_ptr<platform::TrayMenu> menu,
                            std::string_view id) {
    run_menu_action(menu_services(app, std::move(menu)), id);
}

platform::RgbaImage decode_or_die(std::span<const std::uint8_t> png, const char* message) {
    auto image = decode_png_rgba(png);
    if (!image) fatal(message);
    return std::move(*image);
}

}  // namespace

BuiltTray build_tray(platform::App& app) {
    TrayIcons icons;
    icons.normal = decode_or_die(embedded::icon_png(), "failed to decode icon.png");
    icons.error = decode_or_die(embedded::icon_error_png(), "failed to decode icon-error.png");

    std::vector<platform::MenuItem> items;
    items.push_back({.id = std::string(menu_id_open), .text = "Открыть окно", .checked = std::nullopt});
    // A failed query is not reported: the item starts unticked.
    bool autostart = platform::autostart_is_enabled().value_or(false);
    items.push_back({.id = std::string(menu_id_toggle_autostart),
                     .text = "Запускать при входе в систему",
                     .checked = autostart});
    items.push_back({.id = std::string(menu_id_quit), .text = "Выход", .checked = std::nullopt});

    auto menu = platform::create_tray_menu(items);
    if (!menu) fatal("failed to build tray menu", menu.error().text);
    app.manage(std::make_shared<TrayMenuState>(TrayMenuState{*menu}));

    auto icon = platform::create_tray_icon(
        app, icons.normal, *menu,
        [&app, menu = *menu](std::string_view id) { handle_menu_event_with(app, menu, id); });
    if (!icon) fatal("failed to build tray icon", icon.error().text);
    return BuiltTray{.icon = std::move(*icon), .icons = std::move(icons)};
}

void handle_menu_event(platform::App& app, std::string_view id) {
    auto state = app.state<TrayMenuState>();
    handle_menu_event_with(app, state ? state->menu : nullptr, id);
}

}  // namespace malvek
