#pragma once
// Reloading a page that a form post brought asks first, in Russian, whether to send the form
// again; the engine's own reload would send it without a word.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace malvek::platform::linux_desktop {

class FormReload {
public:
    FormReload(GtkWindow* window, WebKitWebView* view);
    FormReload(const FormReload&) = delete;
    FormReload& operator=(const FormReload&) = delete;
    ~FormReload();

    // F5, Ctrl+R and the menu's "Обновить".
    void reload();
    bool page_came_from_post() const { return current_method_ == "POST"; }

private:
    void ask();
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_answer(GtkDialog* dialog, gint response, gpointer self);

    GtkWindow* window_;
    WebKitWebView* view_;
    std::string pending_method_;  // of the main frame's last answer, not yet committed
    std::string current_method_;  // of the page shown
    GtkWidget* dialog_ = nullptr;
    gulong handlers_[2] = {};
};

}  // namespace malvek::platform::linux_desktop
