#pragma once
// The tray menu exported on the session bus in the layout protocol StatusNotifierItem hosts use
// to draw a menu of their own (com.canonical.dbusmenu). A flat list of plain and check items.
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace malvek::platform::linux_desktop {

struct ExportedItem {
    std::string label;
    std::optional<bool> checked;  // present for a check item
};

class DbusMenu {
public:
    // Main thread. `on_clicked` gets the item's index when a host reports a click on it.
    DbusMenu(GDBusConnection* bus, std::vector<ExportedItem> items, std::function<void(std::size_t)> on_clicked);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    Result<> export_at(const char* path);
    // Main thread. Tells the hosts about the new mark.
    void set_checked(std::size_t index, bool checked);

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer self);
    GVariant* properties_of(int id) const;  // a{sv}, floating
    GVariant* layout() const;               // (ia{sv}av), floating

    GDBusConnection* bus_;
    std::string path_;
    guint object_id_ = 0;
    std::vector<ExportedItem> items_;  // item i has the id i + 1; the root is 0
    std::function<void(std::size_t)> on_clicked_;
    unsigned revision_ = 1;
};

}  // namespace malvek::platform::linux_desktop
