/*
 * Carries a launcher's startup id from a second launch to the shell that is already running, by
 * overriding two hooks of GApplication. The launch that forwards its request reads the id from its
 * environment into the platform data; the receiving process takes it out again and gives it to the
 * GDK display. Both sides walk the same table, so they agree on the key names.
 */
#include "platform/linux/shell_application.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <cstring>

namespace {

// Where the launcher leaves the id: X11 startup notification, and Wayland's activation token.
struct StartupKey {
    const char* platform_key;
    const char* environment;
};
constexpr StartupKey startup_keys[] = {{"desktop-startup-id", "DESKTOP_STARTUP_ID"},
                                       {"activation-token", "XDG_ACTIVATION_TOKEN"}};

struct ShellApplication {
    GApplication parent;
};
struct ShellApplicationClass {
    GApplicationClass parent_class;
};

G_DEFINE_TYPE(ShellApplication, shell_application, G_TYPE_APPLICATION)

// The later launch: its launcher's id travels with the request.
void shell_application_add_platform_data(GApplication* application, GVariantBuilder* builder) {
    G_APPLICATION_CLASS(shell_application_parent_class)->add_platform_data(application, builder);
    for (const StartupKey& key : startup_keys) {
        const char* id = std::getenv(key.environment);
        // An unset or empty variable adds no entry, so the receiver finds no key and leaves its
        // display alone. The UTF-8 check is needed because g_variant_new_string accepts nothing
        // else.
        if (id && *id && g_utf8_validate(id, -1, nullptr))
            g_variant_builder_add(builder, "{sv}", key.platform_key, g_variant_new_string(id));
    }
}

// The first shell: the id goes to its display before the window is shown.
void shell_application_before_emit(GApplication* application, GVariant* platform_data) {
    G_APPLICATION_CLASS(shell_application_parent_class)->before_emit(application, platform_data);
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    for (const StartupKey& key : startup_keys) {
        const char* id = nullptr;
        // "&s" lends the string out of platform_data, so it is not freed here; a missing key or a
        // value of another type skips the entry.
        if (!g_variant_lookup(platform_data, key.platform_key, "&s", &id)) continue;
        // Key and display backend must both match: an X11 id that reaches a shell on Wayland is
        // dropped.
        if (std::strcmp(key.platform_key, "desktop-startup-id") == 0 && GDK_IS_X11_DISPLAY(display))
            gdk_x11_display_set_startup_notification_id(display, id);
        if (std::strcmp(key.platform_key, "activation-token") == 0 && GDK_IS_WAYLAND_DISPLAY(display))
            gdk_wayland_display_set_startup_notification_id(display, id);
    }
}

void shell_application_init(ShellApplication*) {}

void shell_application_class_init(ShellApplicationClass* type) {
    auto* application = G_APPLICATION_CLASS(type);
    application->add_platform_data = shell_application_add_platform_data;
    application->before_emit = shell_application_before_emit;
}

}  // namespace

namespace malvek::platform::linux_desktop {

// The caller owns the returned reference.
GApplication* new_shell_application(const char* id) {
    return G_APPLICATION(g_object_new(shell_application_get_type(), "application-id", id, "flags",
                                      G_APPLICATION_DEFAULT_FLAGS, nullptr));
}

}  // namespace malvek::platform::linux_desktop
