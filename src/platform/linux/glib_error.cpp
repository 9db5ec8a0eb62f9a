/*
 * Turns a GError into the shell's Error in two steps: the error's domain picks a table, and its
 * code picks the kind within that table. What neither table names comes out as other, so callers
 * can branch on the kind without knowing GLib.
 */
#include "platform/linux/glib_error.hpp"

#include <gio/gio.h>

#include <string>

namespace malvek::platform::linux_desktop {
namespace {

ErrorKind kind_of(const GError* error) {
    // Codes are numbered separately in each domain, so the domain has to be settled first: code 2
    // is G_IO_ERROR_EXISTS here but G_DBUS_ERROR_SERVICE_UNKNOWN below.
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_NOT_FOUND: return ErrorKind::not_found;
            case G_IO_ERROR_EXISTS: return ErrorKind::already_exists;
            case G_IO_ERROR_PERMISSION_DENIED:
            case G_IO_ERROR_READ_ONLY: return ErrorKind::permission_denied;
            case G_IO_ERROR_TIMED_OUT: return ErrorKind::timed_out;
            case G_IO_ERROR_NOT_SUPPORTED:
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE: return ErrorKind::unavailable;
            case G_IO_ERROR_INVALID_DATA:
            case G_IO_ERROR_INVALID_ARGUMENT: return ErrorKind::invalid_data;
            default: return ErrorKind::other;
        }
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_DISCONNECTED: return ErrorKind::unavailable;
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT: return ErrorKind::timed_out;
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED: return ErrorKind::permission_denied;
            default: return ErrorKind::other;
        }
    }
    return ErrorKind::other;
}

}  // namespace

Error take_glib_error(GError* error, std::string_view fallback) {
    if (!error) return Error{.text = std::string(fallback)};
    // The kind, code and message are all read before the free. The caller's pointer is dangling
    // after this call and must not be freed or read again.
    Error converted{.kind = kind_of(error), .code = error->code, .text = error->message};
    g_error_free(error);
    return converted;
}

}  // namespace malvek::platform::linux_desktop
