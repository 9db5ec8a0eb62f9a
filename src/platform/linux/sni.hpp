#pragma once
// A StatusNotifierItem on the session bus: the tray icon for hosts that speak that protocol.
// Both a primary and a context click ask for the menu.
#include <gio/gio.h>

#include <functional>
#include <memory>

#include "platform/error.hpp"
#include "platform/tray.hpp"

namespace malvek::platform::linux_desktop {

class StatusNotifierItem {
public:
    // Main thread. Fails when the session bus cannot be reached or no StatusNotifierWatcher is
    // there to show the item; the caller then falls back to an XEmbed icon.
    static Result<std::unique_ptr<StatusNotifierItem>> create(const RgbaImage& image,
                                                              std::function<void()> show_menu);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Main thread.
    void set_image(const RgbaImage& image);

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
};

}  // namespace malvek::platform::linux_desktop
