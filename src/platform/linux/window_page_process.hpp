#pragma once
// The process behind a window's page: its end (a crash, or a kill from outside) and its
// answering, told to the window's owner; and the notice window shown over a page whose process
// stopped answering, which needs a process of its own to be drawn at all.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/window.hpp"

namespace malvek::platform::linux_desktop {

class PageProcessWatch {
public:
    // `failed` and `allow_navigation` are the window's options (either may be empty). The
    // notice's links go to `allow_navigation` and never load.
    PageProcessWatch(GtkWindow* window, WebKitWebView* view, std::function<void(PageProcessFailure)> failed,
                     std::function<bool(const NavigationRequest&)> allow_navigation);
    ~PageProcessWatch();
    PageProcessWatch(const PageProcessWatch&) = delete;
    PageProcessWatch& operator=(const PageProcessWatch&) = delete;

    void show_notice(std::string_view html);
    void hide_notice();
    // Ends the page's process (hung or not) without telling `failed`, and loads `url` anew.
    void restart_page(std::string_view url);

private:
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_responsive_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_still_unresponsive(gpointer self);
    static gboolean on_notice_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                            gpointer self);
    static gboolean on_notice_delete(GtkWidget*, GdkEvent*, gpointer self);
    void tell(PageProcessFailure failure);
    void stop_repeating();

    GtkWindow* window_;
    WebKitWebView* view_;
    std::function<void(PageProcessFailure)> failed_;
    std::function<bool(const NavigationRequest&)> allow_navigation_;
    gulong terminated_handler_ = 0;
    gulong responsive_handler_ = 0;
    guint repeat_source_ = 0;
    bool restarting_ = false;  // an end this watch brought about is not told
    GtkWindow* notice_ = nullptr;
    WebKitWebView* notice_view_ = nullptr;
};

}  // namespace malvek::platform::linux_desktop
