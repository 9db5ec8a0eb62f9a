// Opening an address with the desktop's default handler for its scheme.
#include <gio/gio.h>

#include <string>

#include "platform/opener.hpp"
#include "platform/linux/glib_error.hpp"

namespace malvek::platform {

Result<> open_with_default_handler(std::string_view url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
        return std::unexpected(linux_desktop::take_glib_error(error, "no handler"));
    }
    return {};
}

}  // namespace malvek::platform
