#pragma once
// A StatusNotifierItem on the session bus: the tray icon for hosts that speak that protocol.
// Both a primary and a context click ask for the menu.
#include <gio/gio.h>

#include <functional>
#include <memory>

#include "base/error.hpp"
#include "platform/linux/dbus_menu.hpp"
#include "platform/tray.hpp"

namespace malvek::platform::linux_desktop {

class StatusNotifierItem {
public:
    // Main thread. Fails when the session bus cannot be reached or no StatusNotifierWatcher is
    // there to show the item; the caller then falls back to an XEmbed icon.
    // `show_menu` pops up the program's own menu (for hosts that ask the item to); the same
    // items are exported for hosts that draw the menu themselves, and their clicks reach
    // `on_clicked` with the item's index.
    static Result<std::unique_ptr<StatusNotifierItem>> create(const RgbaImage& image, std::function<void()> show_menu,
                                                              std::vector<ExportedItem> items,
                                                              std::function<void(std::size_t)> on_clicked);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Main thread.
    void set_image(const RgbaImage& image);
    void set_checked(std::size_t index, bool checked) { menu_->set_checked(index, checked); }

private:
    StatusNotifierItem() = default;
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    void register_with_watcher();

    GDBusConnection* bus_ = nullptr;
    guint object_id_ = 0;
    guint watch_id_ = 0;
    std::string bus_name_;
    GVariant* pixmaps_ = nullptr;  // owned, a(iiay)
    std::function<void()> show_menu_;
    std::unique_ptr<DbusMenu> menu_;
};

}  // namespace malvek::platform::linux_desktop
