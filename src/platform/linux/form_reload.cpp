/*
 * Tracks the HTTP method of the page on show in two steps: the policy signal notes the method
 * behind the main frame's answer, and the load's commit makes it current. reload() reads it and
 * either reloads at once or opens a modal question, whose answer arrives in a later callback.
 * While that question is open dialog_ is set, and further reloads are ignored.
 */
#include "platform/linux/form_reload.hpp"

namespace malvek::platform::linux_desktop {
namespace {

// Positive, since GTK's own response codes are negative and the two must not collide.
enum Answer { send_again = 1, load_without_form = 2 };

}  // namespace

FormReload::FormReload(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {
    // Only looks: the decision stays with the window's own handler and the engine.
    handlers_[0] = g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    handlers_[1] = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

// The view may outlive this object, so its handlers go first. Destroying an open dialog also runs
// the "destroy" handler, which writes to dialog_ while the member still exists.
FormReload::~FormReload() {
    for (gulong handler : handlers_)
        if (handler) g_signal_handler_disconnect(view_, handler);
    if (dialog_) gtk_widget_destroy(dialog_);
}

void FormReload::reload() {
    if (dialog_) return;  // asked already
    if (page_came_from_post()) return ask();
    webkit_web_view_reload(view_);
}

void FormReload::ask() {
    dialog_ = gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                     GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Отправить форму ещё раз?");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog_),
        "Эта страница открылась после отправки формы. Если отправить форму ещё раз, то, что она "
        "сделала (например, импорт или платёж), может повториться.");
    gtk_window_set_title(GTK_WINDOW(dialog_), "Обновить страницу");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog_), "Отмена", GTK_RESPONSE_CANCEL, "_Открыть без формы",
                           load_without_form, "Отправить _ещё раз", send_again, nullptr);
    // Enter takes the answer that repeats nothing.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog_), load_without_form);
    g_signal_connect(dialog_, "response", G_CALLBACK(on_answer), this);
    // Destroyed with the window too: the pointer is cleared then.
    g_signal_connect(dialog_, "destroy", G_CALLBACK(gtk_widget_destroyed), &dialog_);
    gtk_widget_show(dialog_);
}

void FormReload::on_answer(GtkDialog* dialog, gint response, gpointer self_ptr) {
    auto* self = static_cast<FormReload*>(self_ptr);
    // Clears dialog_ through its "destroy" handler before anything is loaded, so the next reload()
    // is not taken for a repeated one.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // The engine's reload repeats the post, while loading the address afresh fetches it with GET.
    // Cancel, Esc and closing the dialog match neither branch and leave the page alone.
    if (response == send_again) {
        webkit_web_view_reload(self->view_);
    } else if (response == load_without_form) {
        if (const char* uri = webkit_web_view_get_uri(self->view_)) webkit_web_view_load_uri(self->view_, uri);
    }
}

gboolean FormReload::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self_ptr) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Without this check a form posted inside a frame would mark the whole page as posted.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr;
    // The method waits here because an answer may never become a page: one that turns into a
    // download leaves the old page, and its method, in place.
    static_cast<FormReload*>(self_ptr)->pending_method_ = method ? method : "GET";
    return FALSE;
}

void FormReload::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<FormReload*>(self_ptr);
    // Drops what an earlier load left behind without committing. After a post, the commit sets
    // current to "POST" and empties pending; going back to a cached page then commits with pending
    // empty and gives "GET".
    if (event == WEBKIT_LOAD_STARTED) self->pending_method_.clear();
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A page from the engine's cache (back, forward) brings no answer: it counts as fetched.
        self->current_method_ = self->pending_method_.empty() ? "GET" : self->pending_method_;
        self->pending_method_.clear();
    }
}

}  // namespace malvek::platform::linux_desktop
