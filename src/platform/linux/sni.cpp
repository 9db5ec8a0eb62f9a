/*
 * Puts a tray icon on the session bus as an object that desktop hosts read and call. Creation
 * first makes sure that a watcher is present, then exports the menu and the item, takes a bus name
 * and only then starts watching for the watcher, so the objects can answer by the time a host
 * hears of them. Afterwards the bus drives the code: property reads are served from the stored
 * pixmaps, clicks run the menu callback, and a new image replaces the pixmaps and is announced by
 * a signal. GDBus holds raw pointers to the item, which the destructor withdraws.
 */
#include "platform/linux/sni.hpp"

#include <unistd.h>

#include <atomic>
#include <string>

#include "identity.hpp"
#include "platform/linux/tray_image.hpp"
#include "platform/linux/glib_error.hpp"

namespace malvek::platform::linux_desktop {
namespace {

constexpr char item_path[] = "/StatusNotifierItem";
constexpr char item_interface[] = "org.kde.StatusNotifierItem";
// Serves both as the watcher's bus name and as its interface name in the calls below.
constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";
constexpr char menu_path[] = "/MenuBar";

// GDBus checks incoming traffic against this description, so the handlers see only members listed
// here, with arguments of the declared types. A property added here also needs an answer of its
// declared type in on_property.
constexpr char introspection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process; the result is borrowed from that
// node and must not be freed.
GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return node ? node->interfaces[0] : nullptr;
}

std::string take_error(GError* error) { return take_glib_error(error, "unknown D-Bus error").text; }

// The element type is spelled out because an array without children has nothing to infer it from.
// The result is floating, so whoever receives it takes it over.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(const RgbaImage& image,
                                                                       std::function<void()> show_menu,
                                                                       std::vector<ExportedItem> items,
                                                                       std::function<void(std::size_t)> on_clicked) {
    // A refused image returns before the bus is touched, with nothing to release.
    if (auto ok = check_image(image); !ok) return std::unexpected(ok.error());
    GError* error = nullptr;
    // This reference is held by hand until the item takes it over, so each failure before that
    // point has to unref it.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail("no session bus: " + take_error(error));

    // Asks the bus daemon rather than the watcher. The call blocks this thread for up to 2000 ms,
    // as do the other synchronous calls here that carry that timeout.
    GVariant* has_owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!has_owner) {
        g_object_unref(bus);
        return fail(take_error(error));
    }
    // "(b)" writes a gboolean, which is as wide as an int; a C++ bool would be overrun.
    gboolean watcher_present = FALSE;
    g_variant_get(has_owner, "(b)", &watcher_present);
    g_variant_unref(has_owner);
    if (!watcher_present) {
        g_object_unref(bus);
        return fail("no StatusNotifierWatcher on the session bus");
    }

    // A watcher with no host behind it shows nothing: the XEmbed tray is the better bet then. A
    // watcher that cannot answer is given the benefit of the doubt.
    GVariant* host = g_dbus_connection_call_sync(
        bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (host) {
        GVariant* value = nullptr;
        g_variant_get(host, "(v)", &value);
        // Only a boolean false counts as having no host; a value of another type passes, like a
        // missing answer.
        bool registered = !value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        g_variant_unref(host);
        if (!registered) {
            g_object_unref(bus);
            return fail("no StatusNotifierItem host behind the watcher");
        }
    }

    // From here the item owns the connection, so a failure just returns and the destructor undoes
    // whatever was set up. The constructor is private, which rules out make_unique.
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
    item->bus_ = bus;
    item->show_menu_ = std::move(show_menu);
    item->pixmaps_ = g_variant_ref_sink(sni_pixmaps(image));

    item->menu_ = std::make_unique<DbusMenu>(bus, std::move(items), std::move(on_clicked));
    if (auto exported = item->menu_->export_at(menu_path); !exported) {
        return fail("cannot export the tray menu: " + exported.error().text);
    }

    static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::on_method, &StatusNotifierItem::on_property,
                                                nullptr, {}};
    // The object gets a bare pointer and does not keep the item alive. Moving the unique_ptr out
    // to the caller leaves that address unchanged.
    item->object_id_ = g_dbus_connection_register_object(bus, item_path, interface_info(), &vtable, item.get(),
                                                         nullptr, &error);
    if (item->object_id_ == 0) return fail("cannot export the tray item: " + take_error(error));

    // The process id separates programs and the counter separates items within one: process 4242
    // asks for org.kde.StatusNotifierItem-4242-1 first, then for the name ending in -4242-2.
    static std::atomic<int> counter = 0;
    item->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", item->bus_name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!reply) return fail("cannot take the tray item's bus name: " + take_error(error));
    g_variant_unref(reply);

    // Registers as soon as the watcher is seen (it is there now) and again whenever it restarts,
    // as hosts forget their items with it.
    item->watch_id_ = g_bus_watch_name_on_connection(bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     &StatusNotifierItem::on_watcher_appeared, nullptr,
                                                     item.get(), nullptr);
    return item;
}

// Also runs on a half-built item, hence the tests for zero and null. The menu goes first because
// it was built on the connection and, as a member, would otherwise outlive the unref below. The
// connection goes last because the calls before it still use it.
StatusNotifierItem::~StatusNotifierItem() {
    menu_.reset();
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    if (pixmaps_) g_variant_unref(pixmaps_);
    if (bus_) g_object_unref(bus_);
}

// Sends without waiting: no callback is given, so a refusal goes unnoticed. bus_name_ must be set
// by then, which create ensures by starting the watch last.
void StatusNotifierItem::register_with_watcher() {
    g_dbus_connection_call(bus_, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
}

// Delivered by the main loop, so the first registration happens after create has returned, once
// that loop runs.
void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    static_cast<StatusNotifierItem*>(self)->register_with_watcher();
}

void StatusNotifierItem::set_image(const RgbaImage& image) {
    GVariant* next = g_variant_ref_sink(sni_pixmaps(image));
    if (pixmaps_ && g_variant_equal(pixmaps_, next)) {
        // The same picture again: hosts need not fetch it.
        g_variant_unref(next);
        return;
    }
    // Dropping the old picture cannot disturb a property reply that still uses it, as on_property
    // hands out a reference of its own.
    if (pixmaps_) g_variant_unref(pixmaps_);
    pixmaps_ = next;
    // The signal carries no picture; hosts read IconPixmap again in response, so pixmaps_ has to
    // be replaced before it is sent.
    g_dbus_connection_emit_signal(bus_, nullptr, item_path, item_interface, "NewIcon", nullptr, nullptr);
}

void StatusNotifierItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    // Copied first, because the method string belongs to the invocation, which the reply below
    // gives up.
    std::string name = method;
    // Replies before the menu opens, so the host is not kept waiting while the callback runs.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Left and right click alike open the menu; scrolling and middle click do nothing.
    if ((name == "Activate" || name == "ContextMenu") && item->show_menu_) item->show_menu_();
}

GVariant* StatusNotifierItem::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* property, GError**, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    // The temporary string supplies the terminating null and lives until g_variant_new_string has
    // copied it.
    if (name == "Id") return g_variant_new_string(std::string(identity::identifier).c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // GDBus consumes the returned reference, so an extra one is taken and pixmaps_ stays valid for
    // the next read.
    if (name == "IconPixmap") return g_variant_ref(item->pixmaps_);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    // The "@" inserts a ready-made variant and takes over its floating reference. Icon name,
    // pixmaps, title and text are all empty.
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", "");
    // Tells hosts that the item offers only a menu, so a primary click may open it directly.
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    // The same path that create exported the menu at; the two must stay equal for hosts to find
    // it.
    if (name == "Menu") return g_variant_new_object_path(menu_path);
    // Fits only properties declared as "s"; those of other types are answered above.
    return g_variant_new_string("");  // Title, the icon names, the theme path, the movie
}

}  // namespace malvek::platform::linux_desktop
