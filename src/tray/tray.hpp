#pragma once
// The tray icon and its menu.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.hpp"
#include "platform/app.hpp"
#include "platform/tray.hpp"

namespace malvek {

struct TrayIcons {
    platform::RgbaImage normal;
    platform::RgbaImage error;
};

// The largest tray image any desktop asks for (a StatusNotifierItem host's biggest pixmap;
// Windows needs 32 px at 200 %).
inline constexpr std::uint32_t tray_image_size = 128;

// The two embedded tray images, decoded once and kept at `tray_image_size`, one copy each; the
// error names the one that failed.
Result<TrayIcons> decode_tray_icons();

struct BuiltTray {
    std::shared_ptr<platform::TrayIcon> icon;
    TrayIcons icons;
};

// What the menu acts on besides the application's exit.
struct TrayTargets {
    std::function<void()> show_main_window;  // shows and focuses it
    std::function<bool()> close_main_window;  // as MenuServices::close_main_asking_page
    std::function<void()> stop_server;
};

// Main thread, once, during set-up. The error's text is the whole message start-up ends with.
Result<BuiltTray> build_tray(platform::App& app, TrayTargets targets);

}  // namespace malvek
