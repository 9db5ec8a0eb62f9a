#include "platform/tray.hpp"

#include <string>
#include <utility>

#include "platform/windows/app_loop.hpp"
#include "platform/windows/main_thread.hpp"
#include "platform/windows/popup_menu.hpp"
#include "platform/windows/small_icon.hpp"
#include "platform/windows/tray_window.hpp"

namespace malvek::platform {
namespace {

// An icon on its way to the main thread, destroyed if it never gets there.
class PendingIcon {
public:
    explicit PendingIcon(HICON icon) : icon_(icon) {}
    PendingIcon(const PendingIcon&) = delete;
    PendingIcon& operator=(const PendingIcon&) = delete;
    ~PendingIcon() {
        if (icon_) DestroyIcon(icon_);
    }
    HICON release() { return std::exchange(icon_, nullptr); }

private:
    HICON icon_;
};

class WindowsTrayIcon final : public TrayIcon {
public:
    WindowsTrayIcon(App& app, std::shared_ptr<win::TrayWindow> tray) : app_(app), tray_(std::move(tray)) {}

    // The icon is made on the calling thread; only the swap happens on the main thread.
    Result<> set_image(const RgbaImage& image) override {
        auto icon = win::create_small_icon(image);
        if (!icon) return std::unexpected(icon.error());
        if (tray_->on_window_thread()) return tray_->replace_icon(*icon);
        auto pending = std::make_shared<PendingIcon>(*icon);
        return win::run_on_main_thread(app_, [tray = tray_, pending] { return tray->replace_icon(pending->release()); });
    }

    // The icon's balloon, set on the main thread, which owns the icon.
    Result<> notify(std::string_view title, std::string_view body, std::function<void()> on_click) override {
        if (tray_->on_window_thread()) return tray_->show_balloon(title, body, std::move(on_click));
        return win::run_on_main_thread(app_, [tray = tray_, title = std::string(title), body = std::string(body),
                                              on_click = std::move(on_click)]() mutable {
            return tray->show_balloon(title, body, std::move(on_click));
        });
    }

private:
    App& app_;  // lives until the process ends
    std::shared_ptr<win::TrayWindow> tray_;
};

}  // namespace

Result<std::shared_ptr<TrayMenu>> create_tray_menu(const std::vector<MenuItem>& items) {
    auto menu = win::PopupMenu::create(items);
    if (!menu) return std::unexpected(menu.error());
    return std::shared_ptr<TrayMenu>(std::move(*menu));
}

Result<std::shared_ptr<TrayIcon>> create_tray_icon(App& app, const RgbaImage& image, std::shared_ptr<TrayMenu> menu,
                                                   std::function<void(std::string_view id)> on_menu) {
    auto popup = std::dynamic_pointer_cast<win::PopupMenu>(menu);
    if (!popup) return fail("the tray icon needs a menu made by create_tray_menu");
    auto icon = win::create_small_icon(image);
    if (!icon) return std::unexpected(icon.error());
    auto tray = win::TrayWindow::create(*icon, std::move(popup), std::move(on_menu));
    if (!tray) return std::unexpected(tray.error());
    // Kept as application state so that the icon leaves the notification area when the
    // application goes.
    app.manage(*tray);
    auto icon_of_app = std::shared_ptr<TrayIcon>(std::make_shared<WindowsTrayIcon>(app, *tray));
    App::Loop::of(app).tray_icon = icon_of_app;
    return icon_of_app;
}

}  // namespace malvek::platform
