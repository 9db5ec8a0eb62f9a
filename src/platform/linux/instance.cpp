// Application uniqueness over the session bus (GIO's, which needs no display, so that the claim
// is made before the toolkit starts); without a bus, a lock in the data directory (which can only
// refuse a second shell, not ask the first to show itself).
#include "platform/instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "identity.hpp"
#include "platform/posix/os_error.hpp"
#include "platform/linux/glib_error.hpp"
#include "platform/linux/shell_application.hpp"

namespace malvek::platform {
namespace {

struct ShowRequests {
    std::function<void()> on_show_request;
};

Result<InstanceRole> claim_by_lock(const std::filesystem::path& data_dir) {
    const std::filesystem::path lock_file = data_dir / "malvek.lock";
    // Never closed: the lock lasts as long as the process.
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot open " + lock_file.string() + ": " + errno_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceRole::first;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceRole::handed_over;
    return fail("cannot lock " + lock_file.string() + ": " + errno_text(err));
}

}  // namespace

Result<InstanceRole> claim_single_instance(App&, const std::filesystem::path& data_dir, bool quiet,
                                           std::function<void()> on_show_request) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return claim_by_lock(data_dir);
    }
    g_object_unref(bus);

    // Lives as long as the process: its name on the bus is the claim.
    GApplication* application = linux_desktop::new_shell_application(std::string(identity::identifier).c_str());
    if (!g_application_register(application, nullptr, &error)) {
        std::string text = linux_desktop::take_glib_error(error, "the application could not be registered").text;
        g_object_unref(application);
        // The bus refused us: fall back to the lock, which still keeps a second shell out.
        auto role = claim_by_lock(data_dir);
        if (!role) return fail(text + "; " + role.error().text);
        return role;
    }
    if (g_application_get_is_remote(application)) {
        if (!quiet) g_application_activate(application);
        // The request must leave before this process does.
        if (GDBusConnection* connection = g_application_get_dbus_connection(application))
            g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        return InstanceRole::handed_over;
    }
    auto* requests = new ShowRequests{std::move(on_show_request)};
    g_signal_connect_data(
        application, "activate",
        G_CALLBACK(+[](GApplication*, gpointer data) {
            auto* r = static_cast<ShowRequests*>(data);
            if (r->on_show_request) r->on_show_request();
        }),
        requests, [](gpointer data, GClosure*) { delete static_cast<ShowRequests*>(data); }, GConnectFlags(0));
    return InstanceRole::first;
}

}  // namespace malvek::platform
