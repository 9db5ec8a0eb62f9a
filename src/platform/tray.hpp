#pragma once
// The notification-area icon and its menu.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "base/error.hpp"

namespace malvek::platform {

// 8 bits per channel, 4 bytes per pixel, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct MenuItem {
    std::string id;
    std::string text;
    std::optional<bool> checked;  // present for a check item: its initial mark
};

class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    // Main thread.
    virtual Result<> set_checked(std::string_view id, bool checked) = 0;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Any thread but the main one: hands the image to the main thread and returns once it has
    // been applied.
    virtual Result<> set_image(const RgbaImage& image) = 0;
    // Main thread. Whether the desktop has a tray that shows the icon now; an icon without one
    // still appears once a tray starts.
    virtual bool in_a_tray() const { return true; }
    // Any thread but the main one: a silent notification of the shell's (Windows: this icon's
    // balloon); a click on it runs `on_click`, when given, on the main thread.
    virtual Result<> notify(std::string_view title, std::string_view body, std::function<void()> on_click) = 0;
};

// Main thread. Items in order, all enabled, no separators or accelerators.
Result<std::shared_ptr<TrayMenu>> create_tray_menu(const std::vector<MenuItem>& items);

// Main thread. The menu opens on a left click as well as a right click; no tooltip, no title.
// `on_menu` runs on the main thread with the chosen item's id. The icon stays until the process
// ends.
Result<std::shared_ptr<TrayIcon>> create_tray_icon(App& app, const RgbaImage& image,
                                                   std::shared_ptr<TrayMenu> menu,
                                                   std::function<void(std::string_view id)> on_menu);

}  // namespace malvek::platform
