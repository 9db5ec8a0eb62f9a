/*
 * Tells the user that a download was saved and picks what a click on the notice does.
 * announce_download prefers a file manager that can show the file selected, falls back to opening
 * its folder, and otherwise leaves the notice without an action and spells out the folder's path.
 * The probing happens before the notice is shown, because the text depends on its outcome.
 */
#include "platform/linux/download_notice.hpp"

#include <gio/gio.h>

#include <memory>

#include "identity.hpp"
#include "platform/notify.hpp"
#include "platform/opener.hpp"

namespace malvek::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";

// A file manager that can show a file selected: one on the bus now, or one the bus can start.
bool file_manager_on_bus(GDBusConnection* bus) {
    // Asks for a running owner first, then for a service the bus could start. A failed call counts
    // as a no and moves on to the next question. The calls block for up to 2000 ms each, so about
    // four seconds at worst.
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        const bool has_owner = std::string_view(method) == "NameHasOwner";
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            has_owner ? g_variant_new("(s)", file_manager_name) : nullptr,
            G_VARIANT_TYPE(has_owner ? "(b)" : "(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (!reply) continue;
        bool found = false;
        if (has_owner) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            found = owned;
        } else {
            GVariantIter* names = nullptr;
            const gchar* name = nullptr;
            // The names point into the reply, so they are compared before it is released.
            g_variant_get(reply, "(as)", &names);
            while (!found && g_variant_iter_next(names, "&s", &name)) found = g_strcmp0(name, file_manager_name) == 0;
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        if (found) return true;
    }
    return false;
}

void open_folder(const fs::path& folder) {
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri) return;
    (void)open_with_default_handler(uri);
    g_free(uri);
}

// Shows `file` selected; where the file manager refuses, the folder opens instead.
void show_in_file_manager(GDBusConnection* bus, const fs::path& file) {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri) return;
    const gchar* uris[] = {uri, nullptr};
    // The call returns at once, so the folder is copied to the heap for the callback, which
    // deletes it. That callback also runs on an error or after the 5000 ms timeout; the reply is
    // then null and the folder is opened instead.
    auto* folder = new fs::path(file.parent_path());
    g_dbus_connection_call(
        bus, file_manager_name, "/org/freedesktop/FileManager1", file_manager_name, "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* folder = static_cast<fs::path*>(data);
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply) g_variant_unref(reply);
            else open_folder(*folder);
            delete folder;
        },
        folder);
    // The message made its own copy of the URI, so it can be freed while the call is still under
    // way.
    g_free(uri);
}

}  // namespace

std::string download_notice_text(const fs::path& file, bool reachable) {
    // The display forms are valid UTF-8 even when the name on disk is not, so they serve for
    // showing and not for opening. For /home/u/Downloads/a.zip the first line names Downloads and
    // a.zip; an unreachable file adds /home/u/Downloads on a second line.
    gchar* folder_name = g_filename_display_basename(file.parent_path().c_str());
    gchar* file_name = g_filename_display_basename(file.c_str());
    std::string text = std::string("Сохранено в «") + folder_name + "»: " + file_name;
    if (!reachable) {
        gchar* folder_path = g_filename_display_name(file.parent_path().c_str());
        text += std::string("\nПапка: ") + folder_path;
        g_free(folder_path);
    }
    g_free(folder_name);
    g_free(file_name);
    return text;
}

void announce_download(App& app, const fs::path& file) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::function<void()> on_click;
    if (bus && file_manager_on_bus(bus)) {
        // The click may come long after this function has returned, so the handler keeps its own
        // reference on the connection. A shared_ptr lets std::function copy the handler and still
        // release that reference once.
        std::shared_ptr<GDBusConnection> held(G_DBUS_CONNECTION(g_object_ref(bus)), g_object_unref);
        on_click = [held, file] { show_in_file_manager(held.get(), file); };
    } else if (GAppInfo* folder_opener = g_app_info_get_default_for_type("inode/directory", FALSE)) {
        // Only the existence of a folder handler matters here; the click looks up the default
        // again.
        g_object_unref(folder_opener);
        on_click = [folder = file.parent_path()] { open_folder(folder); };
    }
    if (bus) g_object_unref(bus);
    // Must come before on_click is moved away, since its being set decides whether the path is
    // shown.
    const std::string text = download_notice_text(file, bool(on_click));
    (void)show_notification(app, identity::product_name, text, std::move(on_click));
}

}  // namespace malvek::platform::linux_desktop
