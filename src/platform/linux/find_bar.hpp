#pragma once
// The window's find bar: a search field over the page with the count of matches, Enter for the
// next match, Shift+Enter for the previous one and Esc to close; the engine's find controller
// finds and highlights.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace malvek::platform::linux_desktop {

class FindBar {
public:
    explicit FindBar(WebKitWebView* view);
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;
    ~FindBar();

    GtkWidget* widget() const { return bar_; }  // hidden until opened
    bool is_open() const { return gtk_widget_get_visible(bar_); }
    // Shows the bar and gives its field the keyboard with its text selected.
    void open();
    // Hides the bar, clears the highlights and gives the keyboard back to the page.
    void close();

private:
    void search();
    void step(bool forward);
    void show_count(guint matches);

    static void on_changed(GtkSearchEntry*, gpointer self);
    static void on_activate(GtkEntry*, gpointer self);
    static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static void on_failed(WebKitFindController*, gpointer self);
    static void on_counted(WebKitFindController*, guint matches, gpointer self);

    WebKitWebView* view_;
    WebKitFindController* finder_;
    GtkWidget* bar_;
    GtkWidget* entry_;
    GtkWidget* count_;
    gulong handlers_[2] = {};
};

}  // namespace malvek::platform::linux_desktop
