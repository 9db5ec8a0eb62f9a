/*
 * Lists the monitors' usable areas and, separately, follows a window's position, size and
 * maximised state. For each followed window, a heap-allocated keeper gathers changes from its
 * events and reports them once they settle. The window's destroy signal sends a last report and
 * frees the keeper.
 */
#include "platform/linux/window_place.hpp"

#include <utility>

namespace malvek::platform {

// The list is empty when there is no display.
std::vector<ScreenArea> monitor_work_areas() {
    std::vector<ScreenArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return areas;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        areas.push_back({.x = area.x, .y = area.y, .width = area.width, .height = area.height});
    }
    return areas;
}

namespace linux_desktop {
namespace {

constexpr guint settle_ms = 500;

struct PlaceKeeper {
    GtkWindow* window;
    std::function<void(const WindowPlace&)> changed;
    WindowPlace place;
    bool known = false;  // the window has been placed on the screen at least once
    guint settle = 0;

    void report() {
        // Cancelling the pending timer keeps one change from being reported twice and, on
        // destruction, keeps the timer from reaching a deleted keeper.
        if (settle) g_source_remove(std::exchange(settle, 0));
        if (known && changed) changed(place);
    }
    void report_later() {
        // Each change starts the wait anew: events at 0, 200 and 400 ms lead to one report at
        // about 900 ms, not one for each step of a drag.
        if (settle) g_source_remove(settle);
        settle = g_timeout_add(
            settle_ms,
            [](gpointer self) -> gboolean {
                auto* keeper = static_cast<PlaceKeeper*>(self);
                // Cleared first, so that report() does not try to remove the source that is
                // running right now.
                keeper->settle = 0;
                keeper->report();
                return G_SOURCE_REMOVE;
            },
            this);
    }
};

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* keeper = static_cast<PlaceKeeper*>(self);
    // A maximised window keeps the place it is restored to.
    if (!keeper->place.maximized || !keeper->known) {
        gtk_window_get_position(keeper->window, &keeper->place.x, &keeper->place.y);
        gtk_window_get_size(keeper->window, &keeper->place.width, &keeper->place.height);
    }
    // Until this is set, even a maximised window's place is read, so that there is something to
    // report.
    keeper->known = true;
    keeper->report_later();
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* keeper = static_cast<PlaceKeeper*>(self);
    // Other state changes, such as focus, do not touch the stored place.
    if (!(event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) return FALSE;
    keeper->place.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    keeper->report_later();
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer self) {
    auto* keeper = static_cast<PlaceKeeper*>(self);
    keeper->report();
    delete keeper;
}

}  // namespace

void keep_window_place(GtkWindow* window, const std::optional<WindowPlace>& place,
                       std::function<void(const WindowPlace&)> changed) {
    auto* keeper = new PlaceKeeper{.window = window, .changed = std::move(changed), .place = {}};
    if (place) {
        gtk_window_move(window, place->x, place->y);
        gtk_window_set_default_size(window, place->width, place->height);
        if (place->maximized) gtk_window_maximize(window);
        keeper->place = *place;
        keeper->known = true;  // a maximised start keeps the place it is restored to
    }
    // Connected after the saved place is in the keeper, so the first events update that place
    // instead of an empty one.
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), keeper);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), keeper);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), keeper);
}

}  // namespace linux_desktop
}  // namespace malvek::platform
