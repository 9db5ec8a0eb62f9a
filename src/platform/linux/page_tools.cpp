#include "platform/linux/page_tools.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/file_chooser.hpp"
#include "platform/linux/find_bar.hpp"
#include "platform/linux/form_reload.hpp"
#include "platform/linux/window_context_menu.hpp"
#include "platform/linux/window_keys.hpp"
#include "platform/zoom.hpp"

namespace malvek::platform::linux_desktop {
namespace {

class PageTools {
public:
    PageTools(GtkWindow* window, WebKitWebView* view, PageToolsOptions options)
        : window_(window), view_(view), options_(std::move(options)), devtools_(developer_tools_enabled()),
          find_bar_(view), form_reload_(window, view) {
        root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(root_), find_bar_.widget(), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(root_), GTK_WIDGET(view), TRUE, TRUE, 0);
        gtk_widget_show(root_);

        webkit_web_view_set_zoom_level(view, std::clamp(options_.zoom, min_zoom, max_zoom));
        if (devtools_) webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);

        // After the view's own handler: only keys the page left unhandled get here.
        g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_page_key), this);
        // Keys while the keyboard is elsewhere in the window (the find bar).
        g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), this);
        g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), this);
        use_shell_context_menu(view, devtools_, [this] { form_reload_.reload(); });
        use_native_file_chooser(window, view);
    }

    ~PageTools() { g_signal_handlers_disconnect_by_data(window_, this); }

    GtkWidget* root() const { return root_; }

private:
    void run(PageCommand command) {
        switch (command) {
        case PageCommand::none: return;
        case PageCommand::find: return find_bar_.open();
        case PageCommand::close_find: return find_bar_.close();
        case PageCommand::print: return print();
        case PageCommand::reload: return form_reload_.reload();
        case PageCommand::back:
            if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
            return;
        case PageCommand::forward:
            if (webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
            return;
        case PageCommand::zoom_in: return set_zoom(zoom_step(webkit_web_view_get_zoom_level(view_), +1));
        case PageCommand::zoom_out: return set_zoom(zoom_step(webkit_web_view_get_zoom_level(view_), -1));
        case PageCommand::zoom_reset: return set_zoom(1.0);
        case PageCommand::inspect: return webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
        }
    }

    PageCommand command_for(GdkEventKey* event) const {
        return page_command(latin_keyval(event), event->state,
                            KeyContext{.find_open = find_bar_.is_open(), .devtools = devtools_});
    }

    void set_zoom(double zoom) {
        if (std::abs(zoom - webkit_web_view_get_zoom_level(view_)) < 0.001) return;
        webkit_web_view_set_zoom_level(view_, zoom);
        if (options_.zoom_changed) options_.zoom_changed(zoom);
    }

    // The print dialog runs a loop of its own: not inside the key's handler. The view is held
    // until then, as the window may go meanwhile.
    void print() {
        g_idle_add(
            [](gpointer view_ptr) -> gboolean {
                auto* view = WEBKIT_WEB_VIEW(view_ptr);
                GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
                if (gtk_widget_is_toplevel(top)) {
                    WebKitPrintOperation* operation = webkit_print_operation_new(view);
                    // Held until printing ends; a cancelled dialog prints nothing and says no more.
                    g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
                    if (webkit_print_operation_run_dialog(operation, GTK_WINDOW(top)) ==
                        WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL)
                        g_object_unref(operation);
                }
                g_object_unref(view);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(view_));
    }

    static gboolean on_page_key(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
        auto* self = static_cast<PageTools*>(self_ptr);
        PageCommand command = self->command_for(event);
        if (command == PageCommand::none) return FALSE;
        self->run(command);
        return TRUE;
    }

    static gboolean on_window_key(GtkWidget* window, GdkEventKey* event, gpointer self_ptr) {
        auto* self = static_cast<PageTools*>(self_ptr);
        PageCommand command = self->command_for(event);
        // The engine takes Alt+arrows as its scrolling keys, so the history keys come before the
        // page, as in browsers; every other key goes to the page first when it has the keyboard.
        const bool window_first = command == PageCommand::back || command == PageCommand::forward;
        if (!window_first && gtk_window_get_focus(GTK_WINDOW(window)) == GTK_WIDGET(self->view_)) return FALSE;
        // Esc in the find bar is the bar's own.
        if (command == PageCommand::none || command == PageCommand::close_find) return FALSE;
        self->run(command);
        return TRUE;
    }

    // Ctrl+wheel zooms, a notch (or a full notch of smooth scrolling) a step.
    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self_ptr) {
        auto* self = static_cast<PageTools*>(self_ptr);
        if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
        int direction = 0;
        if (event->direction == GDK_SCROLL_UP) direction = +1;
        else if (event->direction == GDK_SCROLL_DOWN) direction = -1;
        else if (event->direction == GDK_SCROLL_SMOOTH) {
            self->smooth_scroll_ += event->delta_y;
            if (self->smooth_scroll_ <= -1) direction = +1;
            else if (self->smooth_scroll_ >= 1) direction = -1;
            if (direction != 0) self->smooth_scroll_ = 0;
        }
        if (direction != 0) self->set_zoom(zoom_step(webkit_web_view_get_zoom_level(self->view_), direction));
        return TRUE;
    }

    GtkWindow* window_;
    WebKitWebView* view_;
    PageToolsOptions options_;
    bool devtools_;
    FindBar find_bar_;
    FormReload form_reload_;
    GtkWidget* root_ = nullptr;
    double smooth_scroll_ = 0;
};

}  // namespace

void speak_russian(WebKitWebContext* context) {
    const gchar* languages[] = {"ru-RU", "ru", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
}

bool developer_tools_enabled() {
    const char* value = std::getenv("MALVEK_DEVTOOLS");
    return value && std::strcmp(value, "1") == 0;
}

GtkWidget* add_page_tools(GtkWindow* window, WebKitWebView* view, PageToolsOptions options) {
    auto* tools = new PageTools(window, view, std::move(options));
    // Gone with the view's "destroy", while the view and its find controller still work.
    g_signal_connect_swapped(view, "destroy", G_CALLBACK(+[](PageTools* t) { delete t; }), tools);
    return tools->root();
}

}  // namespace malvek::platform::linux_desktop
