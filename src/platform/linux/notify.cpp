#include "platform/notify.hpp"

#include "identity.hpp"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

namespace malvek::platform {

Result<> show_notification(App&, std::string_view title, std::string_view body) {
    static std::once_flag init_once;
    static bool initialised = false;
    std::call_once(init_once, [] { initialised = notify_init(std::string(identity::product_name).c_str()) != FALSE; });
    if (!initialised) return fail("notify_init failed");

    std::string summary(title);
    std::string text(body);
    // No icon and no actions: only the two texts.
    NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    if (!notification) return fail("notify_notification_new failed");
    // The shell plays its own sound; the notification service must stay silent.
    notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));

    GError* error = nullptr;
    gboolean shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (!shown) {
        std::string message = error ? error->message : "notify_notification_show failed";
        if (error) g_error_free(error);
        return fail(message);
    }
    return {};
}

}  // namespace malvek::platform
