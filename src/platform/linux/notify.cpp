#include "platform/notify.hpp"
#include "platform/linux/loop_handoff.hpp"

#include "identity.hpp"
#include "platform/linux/glib_error.hpp"

#include <libnotify/notify.h>

#include <functional>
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

Result<> show_notification(App& app, std::string_view title, std::string_view body) {
    return show_notification(app, title, body, nullptr);
}

Result<> show_notification(App& app, std::string_view title, std::string_view body, std::function<void()> on_click) {
    static std::once_flag init_once;
    static bool initialised = false;
    std::call_once(init_once, [] { initialised = notify_init(std::string(identity::product_name).c_str()) != FALSE; });
    if (!initialised) return fail("notify_init failed");

    std::string summary(title);
    std::string text = body_for_service(body);
    // No icon; no action but the default one (a click) when there is something to do on it.
    NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    if (!notification) return fail("notify_notification_new failed");
    // The shell plays its own sound; the notification service must stay silent.
    notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
    if (on_click) {
        struct Click {
            App* app;
            std::function<void()> action;
        };
        // Made here, on the notifier's thread, and used on the main loop's when the click comes.
        auto* click = new Click{&app, std::move(on_click)};
        linux_desktop::handing_to_loop(click);
        notify_notification_add_action(
            notification, "default", "Открыть",
            [](NotifyNotification*, char*, gpointer data) {
                linux_desktop::taken_from_loop(data);
                auto* click = static_cast<Click*>(data);
                click->app->post(click->action);
            },
            click, [](gpointer data) {
                linux_desktop::taken_from_loop(data);
                delete static_cast<Click*>(data);
            });
        // The service reports the click to this object, so it lives until the notification closes.
        g_object_ref(notification);
        g_signal_connect(notification, "closed", G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }),
                         nullptr);
    }

    GError* error = nullptr;
    gboolean shown = notify_notification_show(notification, &error);
    if (!shown && on_click) g_object_unref(notification);  // no "closed" will come
    g_object_unref(notification);
    if (!shown) {
        return std::unexpected(linux_desktop::take_glib_error(error, "notify_notification_show failed"));
    }
    return {};
}

}  // namespace malvek::platform
