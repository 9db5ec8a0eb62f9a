// Opening an address with the desktop's default handler for its scheme.
#include <gio/gio.h>

#include <string>

#include "platform/opener.hpp"

namespace malvek::platform {

Result<> open_with_default_handler(std::string_view url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no handler";
        if (error) g_error_free(error);
        return fail(std::move(text));
    }
    return {};
}

}  // namespace malvek::platform
