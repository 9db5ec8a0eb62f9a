/*
 * Puts a flat menu on the bus and answers the hosts that draw it. Once export_at has registered
 * the object, GDBus hands requests to on_method and on_property, and layouts and item properties
 * are built afresh from items_ for each reply. Ids on the wire are one higher than item indexes,
 * since 0 is the root. Clicks arrive as events and end in on_clicked_; set_checked goes the other
 * way, changing items_ and signalling the hosts. The list of items is fixed at construction, so
 * the layout revision never moves.
 */
#include "platform/linux/dbus_menu.hpp"
#include "platform/linux/glib_error.hpp"

namespace malvek::platform::linux_desktop {
namespace {

constexpr char menu_interface[] = "com.canonical.dbusmenu";

constexpr char introspection[] = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
    // Parsed on the first call and kept for the life of the process, so the interface pointer
    // handed out stays valid for every menu. The result is null if the XML does not parse.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return node ? node->interfaces[0] : nullptr;
}

}  // namespace

// Takes its own reference on the connection, so the caller may drop theirs. Nothing is visible on
// the bus until export_at succeeds.
DbusMenu::DbusMenu(GDBusConnection* bus, std::vector<ExportedItem> items, std::function<void(std::size_t)> on_clicked)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), items_(std::move(items)), on_clicked_(std::move(on_clicked)) {}

DbusMenu::~DbusMenu() {
    // The registration holds a bare pointer to this object, so it has to go before the members do.
    // An id of 0 means there is no registration to undo.
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    g_object_unref(bus_);
}

// Meant to be called once per object, because object_id_ has room for a single registration to
// undo. The handlers run in the main context that is the thread's default at the time of this
// call.
Result<> DbusMenu::export_at(const char* path) {
    static const GDBusInterfaceVTable vtable = {&DbusMenu::on_method, &DbusMenu::on_property, nullptr, {}};
    GError* error = nullptr;
    object_id_ = g_dbus_connection_register_object(bus_, path, interface_info(), &vtable, this, nullptr, &error);
    if (object_id_ == 0) {
        return std::unexpected(take_glib_error(error, "cannot export the menu"));
    }
    // Set only after success: a non-empty path_ is what tells set_checked that there is an object
    // to signal from.
    path_ = path;
    return {};
}

// Does no range check: id must lie between 0 and items_.size(), which on_method ensures with
// known(). The result is floating, so a caller either puts it into another variant, which takes it
// over, or sinks it as GetProperty does.
GVariant* DbusMenu::properties_of(int id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
        // Id 1 is items_[0]; the root was dealt with above, so the subtraction cannot go below
        // zero.
        const ExportedItem& item = items_[std::size_t(id - 1)];
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.label.c_str()));
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        // Plain items carry no toggle keys at all, so asking for their toggle-state gives
        // NoSuchProperty rather than 0.
        if (item.checked) {
            g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
            g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(*item.checked ? 1 : 0));
        }
    }
    return g_variant_builder_end(&props);
}

// Builds the root with all items as its direct children. With two items the ids are 0 for the
// root, then 1 and 2, each with an empty child list.
GVariant* DbusMenu::layout() const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // g_variant_new uses up the builder it is given, so each child needs a fresh one.
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
        GVariant* child = g_variant_new("(i@a{sv}av)", int(i + 1), properties_of(int(i + 1)), &none);
        g_variant_builder_add(&children, "v", child);
    }
    return g_variant_new("(i@a{sv}av)", 0, properties_of(0), &children);
}

void DbusMenu::set_checked(std::size_t index, bool checked) {
    // An index out of range, a plain item or an unchanged mark is ignored. Repeating a state
    // therefore sends no signal.
    if (index >= items_.size() || !items_[index].checked || *items_[index].checked == checked) return;
    items_[index].checked = checked;
    // Before export the new mark is only stored; hosts will read it with their first layout
    // request.
    if (path_.empty()) return;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Only the changed property is sent, with nothing listed as removed. For index 2 and checked
    // true, the signal carries id 3 with toggle-state 1. The order of items is untouched, so no
    // new layout revision is needed.
    g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(checked ? 1 : 0));
    g_variant_builder_add(&updated, "(ia{sv})", int(index + 1), &props);
    GVariantBuilder removed;
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), menu_interface, "ItemsPropertiesUpdated",
                                  g_variant_new("(a(ia{sv})a(ias))", &updated, &removed), nullptr);
}

void DbusMenu::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* menu = static_cast<DbusMenu*>(self);
    std::string name = method;
    // Accepts the root and the items: with three items, 0 to 3 pass, while -1 and 4 do not. The
    // sign test comes first because a negative id would turn into a huge size.
    auto known = [&](int id) { return id >= 0 && std::size_t(id) <= menu->items_.size(); };
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        g_variant_get_child(parameters, 0, "i", &parent);
        g_variant_get_child(parameters, 1, "i", &depth);
        if (!known(parent)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.NoSuchItem", "no such item");
            return;
        }
        GVariant* layout;
        // Only the root has children, and any depth other than 0, including the negative one for
        // no limit, takes in the single level there is. An item, or the root at depth 0, is
        // answered with its own properties and an empty child list. The requested property names
        // are not read; every property is returned.
        if (parent == 0 && depth != 0) {
            layout = menu->layout();
        } else {
            GVariantBuilder none;
            g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
            layout = g_variant_new("(i@a{sv}av)", parent, menu->properties_of(parent), &none);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", menu->revision_, layout));
    } else if (name == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get_child(parameters, 0, "ai", &ids);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id;
        // An empty id list asks for everything, root included, and the loop below then has nothing
        // to step through. Otherwise unknown ids are left out of the reply without an error.
        bool all = g_variant_iter_n_children(ids) == 0;
        if (all) {
            for (int i = 0; std::size_t(i) <= menu->items_.size(); ++i)
                g_variant_builder_add(&out, "(i@a{sv})", i, menu->properties_of(i));
        }
        while (g_variant_iter_next(ids, "i", &id)) {
            if (known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, menu->properties_of(id));
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &key);
        // The dictionary starts out floating, so it is sunk to get a reference that can be
        // released below. The looked-up value has a reference of its own and outlives it.
        GVariant* props = known(id) ? g_variant_ref_sink(menu->properties_of(id)) : nullptr;
        GVariant* value = props ? g_variant_lookup_value(props, key, nullptr) : nullptr;
        if (props) g_variant_unref(props);
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.NoSuchProperty", "no such property");
            return;
        }
        // The value is no longer floating, so the reply adds its own reference and ours must still
        // be dropped.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (name == "Event" || name == "EventGroup") {
        // Events are gathered first and acted on after the reply, so the host does not wait for
        // the click handler. The names are copied because replying gives up the invocation that
        // the parameters belong to.
        std::vector<std::pair<int, std::string>> events;
        if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get_child(parameters, 0, "i", &id);
            g_variant_get_child(parameters, 1, "&s", &event);
            events.emplace_back(id, event);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            GVariantIter* iter = nullptr;
            g_variant_get_child(parameters, 0, "a(isvu)", &iter);
            gint32 id;
            const gchar* event;
            GVariant* data;
            guint32 time;
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            while (g_variant_iter_next(iter, "(i&svu)", &id, &event, &data, &time)) {
                events.emplace_back(id, event);
                // Unknown ids are reported back to the host but stay in the list; the check before
                // the callback drops them.
                if (!known(id)) g_variant_builder_add(&errors, "i", id);
                g_variant_unref(data);
            }
            g_variant_iter_free(iter);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        }
        for (const auto& [id, event] : events) {
            // Other events, such as hovering, are accepted and ignored. The root cannot be
            // clicked, so id - 1 is a valid item index: id 1 calls the handler with 0.
            if (event == "clicked" && id > 0 && known(id) && menu->on_clicked_) menu->on_clicked_(std::size_t(id - 1));
        }
    } else if (name == "AboutToShow") {
        // Changes are signalled as they happen, so a host never has to fetch the menu again before
        // showing it.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

GVariant* DbusMenu::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError**, gpointer) {
    std::string name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    // GDBus turns away properties that the introspection data does not declare, so only
    // IconThemePath is left by this point.
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

}  // namespace malvek::platform::linux_desktop
