/*
 * Builds a hidden row of widgets and turns its input into calls on the view's find controller.
 * Typing starts a search and a count, and Enter or the buttons step through the matches. The
 * controller replies later through two signals that only update the count label. It also remembers
 * the text last searched for, which step() compares with the field to choose between stepping and
 * searching anew.
 */
#include "platform/linux/find_bar.hpp"

#include <string>

namespace malvek::platform::linux_desktop {
namespace {

// Wrapping makes a step past the last match go on from the first, and the reverse.
constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Past this many the count says "more than"; counting every match of one letter in a long page
// costs the web process a walk over all of it.
constexpr guint max_counted = 1000;

// Without focus on click the keyboard stays in the search field, so Enter still steps after a
// button was used.
GtkWidget* text_button(const char* label, const char* tooltip) {
    GtkWidget* button = gtk_button_new_with_label(label);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_widget_set_focus_on_click(button, FALSE);
    return button;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view) : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // Turns the floating reference into one of the bar's own, so the widget lives until the
    // destructor even if its container lets go of it.
    g_object_ref_sink(bar_);
    gtk_container_set_border_width(GTK_CONTAINER(bar_), 4);

    entry_ = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Найти на странице");
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 30);
    // GTK emits this after a short pause in typing, not at each key, so Enter can come before the
    // new text has been searched for.
    g_signal_connect(entry_, "search-changed", G_CALLBACK(on_changed), this);
    g_signal_connect(entry_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_entry_key), this);

    GtkWidget* previous = text_button("Предыдущее", "Предыдущее совпадение (Shift+Enter)");
    GtkWidget* next = text_button("Следующее", "Следующее совпадение (Enter)");
    GtkWidget* close_button = text_button("Закрыть", "Закрыть поиск (Esc)");
    // The swapped connection passes `this` as the first argument, and the plus turns the lambda
    // into the plain function pointer G_CALLBACK needs.
    g_signal_connect_swapped(previous, "clicked", G_CALLBACK(+[](FindBar* self) { self->step(false); }), this);
    g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](FindBar* self) { self->step(true); }), this);
    g_signal_connect_swapped(close_button, "clicked", G_CALLBACK(+[](FindBar* self) { self->close(); }), this);

    count_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(bar_), entry_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar_), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar_), next, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar_), count_, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(bar_), close_button, FALSE, FALSE, 0);
    // The order matters: the children are shown while show_all still works on the bar, then the
    // bar is shut out of it, so that a later show_all on the window does not reveal it.
    gtk_widget_show_all(bar_);
    gtk_widget_set_no_show_all(bar_, TRUE);
    gtk_widget_hide(bar_);

    handlers_[0] = g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(on_failed), this);
    handlers_[1] = g_signal_connect(finder_, "counted-matches", G_CALLBACK(on_counted), this);
}

FindBar::~FindBar() {
    // The controller belongs to the view and may outlive the bar; a handler left connected would
    // be called with a dangling pointer.
    for (gulong handler : handlers_)
        if (handler) g_signal_handler_disconnect(finder_, handler);
    g_object_unref(bar_);
}

void FindBar::open() {
    gtk_widget_show(bar_);
    gtk_widget_grab_focus(entry_);  // selects the field's text
    // close() ended the previous search, so text left in the field needs a new one to bring back
    // its highlights and count.
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) search();
}

void FindBar::close() {
    // Without this check, closing a bar that is already hidden would pull the focus to the page.
    if (!is_open()) return;
    webkit_find_controller_search_finish(finder_);
    gtk_label_set_text(GTK_LABEL(count_), "");
    gtk_widget_hide(bar_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::search() {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    if (!text || !*text) {
        webkit_find_controller_search_finish(finder_);
        gtk_label_set_text(GTK_LABEL(count_), "");
        return;
    }
    // The search highlights the matches; their number is asked for separately and arrives in
    // on_counted. Both calls take the same options so that the number fits the highlights.
    webkit_find_controller_search(finder_, text, find_options, max_counted);
    webkit_find_controller_count_matches(finder_, text, find_options, max_counted);
}

void FindBar::step(bool forward) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    if (!text || !*text) return;
    // A search made for other text (or none yet) starts over; the controller steps otherwise.
    if (g_strcmp0(webkit_find_controller_get_search_text(finder_), text) != 0) return search();
    if (forward) webkit_find_controller_search_next(finder_);
    else webkit_find_controller_search_previous(finder_);
}

// A count of 1000 is shown as it is; from 1001 on the label says "больше 1000".
void FindBar::show_count(guint matches) {
    std::string text;
    if (matches == 0) text = "Не найдено";
    else if (matches > max_counted) text = "Совпадений: больше " + std::to_string(max_counted);
    else text = "Совпадений: " + std::to_string(matches);
    gtk_label_set_text(GTK_LABEL(count_), text.c_str());
}

void FindBar::on_changed(GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->search(); }

void FindBar::on_activate(GtkEntry*, gpointer self) { static_cast<FindBar*>(self)->step(true); }

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
    auto* self = static_cast<FindBar*>(self_ptr);
    // Leaves out Caps Lock and Num Lock, which would otherwise make the exact comparisons below
    // fail.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval == GDK_KEY_Escape && mods == 0) {
        self->close();
        return TRUE;
    }
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    if (enter && mods == GDK_SHIFT_MASK) {
        self->step(false);
        return TRUE;
    }
    // Plain Enter passes through here to the entry, whose "activate" signal then steps forward.
    return FALSE;
}

void FindBar::on_failed(WebKitFindController*, gpointer self) { static_cast<FindBar*>(self)->show_count(0); }

void FindBar::on_counted(WebKitFindController*, guint matches, gpointer self) {
    static_cast<FindBar*>(self)->show_count(matches);
}

}  // namespace malvek::platform::linux_desktop
