#pragma once
// The tray icon and its menu.
#include <memory>
#include <string_view>

#include "platform/app.hpp"
#include "platform/tray.hpp"

namespace malvek {

struct TrayIcons {
    platform::RgbaImage normal;
    platform::RgbaImage error;
};

struct BuiltTray {
    std::shared_ptr<platform::TrayIcon> icon;
    TrayIcons icons;
};

// Main thread, once, during set-up. Failures are fatal to start-up.
BuiltTray build_tray(platform::App& app);

// Main thread, for each chosen menu item.
void handle_menu_event(platform::App& app, std::string_view id);

}  // namespace malvek
