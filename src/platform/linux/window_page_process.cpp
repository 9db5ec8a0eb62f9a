/*
 * Turns two signals of the main view, the end of its process and a change in its answering, into
 * reports to the owner. While the process hangs, a timer repeats the report until the page
 * answers, ends or is restarted. The owner can put up a notice in a second window, built on first
 * use and then hidden and shown again; its links go to the navigation callback. Signals and timer
 * hold a raw pointer to the watch, so its destructor has to undo them.
 */
#include "platform/linux/window_page_process.hpp"

#include <utility>

#include "identity.hpp"

namespace malvek::platform::linux_desktop {
namespace {

// How often a page that stays unanswering is told again, so that "wait" does not hide it for good.
constexpr guint unresponsive_repeat_seconds = 10;
constexpr int notice_width = 560;
constexpr int notice_height = 240;
// The address the notice's page loads under, on the shell's own origin.
constexpr const char* notice_address = "malvek://app/shell-notice";

}  // namespace

// Window and view are borrowed, with no reference taken. The view must outlive the watch, because
// the destructor disconnects from it.
PageProcessWatch::PageProcessWatch(GtkWindow* window, WebKitWebView* view,
                                   std::function<void(PageProcessFailure)> failed,
                                   std::function<bool(const NavigationRequest&)> allow_navigation)
    : window_(window), view_(view), failed_(std::move(failed)), allow_navigation_(std::move(allow_navigation)) {
    terminated_handler_ = g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
    responsive_handler_ =
        g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), this);
}

PageProcessWatch::~PageProcessWatch() {
    stop_repeating();
    g_signal_handler_disconnect(view_, terminated_handler_);
    g_signal_handler_disconnect(view_, responsive_handler_);
    // Destroying the window takes the notice's view with it, and so the handlers there that point
    // at this watch.
    if (notice_) gtk_widget_destroy(GTK_WIDGET(notice_));
}

void PageProcessWatch::tell(PageProcessFailure failure) {
    if (failed_) failed_(failure);
}

void PageProcessWatch::stop_repeating() {
    // Zero means that no timer runs; it is not a valid source id to remove.
    if (repeat_source_) g_source_remove(repeat_source_);
    repeat_source_ = 0;
}

void PageProcessWatch::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self_ptr) {
    auto* self = static_cast<PageProcessWatch*>(self_ptr);
    // Timer and notice concern a process that hangs, and this one is gone. They are cleared before
    // the owner is told, so its callback may show or restart something without having it undone
    // here.
    self->stop_repeating();
    self->hide_notice();
    // The flag is used up by the end it was set for, so a later end by the API is told.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && std::exchange(self->restarting_, false)) return;
    self->tell(PageProcessFailure::ended);
}

void PageProcessWatch::on_responsive_changed(GObject*, GParamSpec*, gpointer self_ptr) {
    auto* self = static_cast<PageProcessWatch*>(self_ptr);
    if (webkit_web_view_get_is_web_process_responsive(self->view_)) {
        self->stop_repeating();
        self->hide_notice();
        self->tell(PageProcessFailure::responsive_again);
        return;
    }
    // At most one timer runs. The first report goes out at once and the timer adds the next ones:
    // at 0, 10 and 20 seconds for a page that hangs that long.
    if (!self->repeat_source_)
        self->repeat_source_ = g_timeout_add_seconds(unresponsive_repeat_seconds, on_still_unresponsive, self);
    self->tell(PageProcessFailure::unresponsive);
}

gboolean PageProcessWatch::on_still_unresponsive(gpointer self_ptr) {
    auto* self = static_cast<PageProcessWatch*>(self_ptr);
    if (webkit_web_view_get_is_web_process_responsive(self->view_)) {
        // Returning G_SOURCE_REMOVE already ends the source, so only the id is cleared; a stale
        // one would make stop_repeating remove a source that no longer exists.
        self->repeat_source_ = 0;
        return G_SOURCE_REMOVE;
    }
    self->tell(PageProcessFailure::unresponsive);
    return G_SOURCE_CONTINUE;
}

void PageProcessWatch::show_notice(std::string_view html) {
    // A notice already on screen is left alone, so repeated reports do not reload it while the
    // person is reading.
    if (notice_ && gtk_widget_get_visible(GTK_WIDGET(notice_))) return;
    if (!notice_) {
        // A window of its own over the main one: its view has a process of its own, and the
        // main window's widgets stay as they are.
        notice_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(notice_, identity::product_name.data());
        gtk_window_set_transient_for(notice_, window_);
        gtk_window_set_modal(notice_, TRUE);
        gtk_window_set_position(notice_, GTK_WIN_POS_CENTER_ON_PARENT);
        gtk_window_set_default_size(notice_, notice_width, notice_height);
        notice_view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(webkit_web_view_get_context(view_)));
        gtk_container_add(GTK_CONTAINER(notice_), GTK_WIDGET(notice_view_));
        g_signal_connect(notice_view_, "decide-policy", G_CALLBACK(on_notice_decide_policy), this);
        // Closed by the window manager, it is only hidden: as "wait".
        g_signal_connect(notice_, "delete-event", G_CALLBACK(on_notice_delete), this);
        // Showing a window does not show its children, so the view is made visible on its own.
        gtk_widget_show(GTK_WIDGET(notice_view_));
    }
    webkit_web_view_load_html(notice_view_, std::string(html).c_str(), notice_address);
    gtk_widget_show(GTK_WIDGET(notice_));
    gtk_window_present(notice_);
}

void PageProcessWatch::hide_notice() {
    if (notice_) gtk_widget_hide(GTK_WIDGET(notice_));
}

void PageProcessWatch::restart_page(std::string_view url) {
    stop_repeating();
    hide_notice();
    // Only a process that runs can end; its end then comes back as "by the API", not told.
    restarting_ = true;
    // The flag is set before this call so that the handler finds it whenever the signal comes. The
    // load follows the end, so the address opens in a new process.
    webkit_web_view_terminate_web_process(view_);
    webkit_web_view_load_uri(view_, std::string(url).c_str());
}

gboolean PageProcessWatch::on_notice_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                                   WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<PageProcessWatch*>(self_ptr);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A missing address becomes an empty string, which cannot equal the notice's address and so is
    // never loaded.
    std::string target = uri ? uri : "";
    if (target == notice_address) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The notice's own buttons: the window's rule acts on them; nothing loads here.
    webkit_policy_decision_ignore(decision);
    // The load is already refused, so the rule's answer is dropped; the call matters only for what
    // the rule does.
    if (self->allow_navigation_)
        (void)self->allow_navigation_(
            NavigationRequest{.url = target, .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE});
    return TRUE;
}

gboolean PageProcessWatch::on_notice_delete(GtkWidget* notice, GdkEvent*, gpointer) {
    gtk_widget_hide(notice);
    // TRUE keeps the toolkit from destroying the window, which would leave notice_ and
    // notice_view_ dangling. The repeat timer is untouched.
    return TRUE;
}

}  // namespace malvek::platform::linux_desktop
