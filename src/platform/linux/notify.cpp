#include "platform/notify.hpp"

#include "identity.hpp"

#include <libnotify/notify.h>

#include <mutex>
#include <optional>
#include <string>

namespace malvek::platform {

namespace {

// Whether the notification service reads the body as markup. Its first answer is kept; while it
// gives none the body is treated as markup, as nearly every service does.
bool body_is_markup() {
    static std::mutex lock;
    static std::optional<bool> markup;
    std::lock_guard hold(lock);
    if (!markup) {
        if (GList* caps = notify_get_server_caps()) {
            markup = g_list_find_custom(caps, "body-markup", reinterpret_cast<GCompareFunc>(g_strcmp0)) != nullptr;
            g_list_free_full(caps, g_free);
        }
    }
    return markup.value_or(true);
}

// The server's texts (domains, versions) are plain: "&" and "<" in them must reach the user as
// written, not as markup. The summary is plain text in the notification protocol.
std::string body_for_service(std::string_view body) {
    std::string text(body);
    if (!body_is_markup()) return text;
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    text = escaped;
    g_free(escaped);
    return text;
}

}  // namespace

Result<> show_notification(App&, std::string_view title, std::string_view body) {
    static std::once_flag init_once;
    static bool initialised = false;
    std::call_once(init_once, [] { initialised = notify_init(std::string(identity::product_name).c_str()) != FALSE; });
    if (!initialised) return fail("notify_init failed");

    std::string summary(title);
    std::string text = body_for_service(body);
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
