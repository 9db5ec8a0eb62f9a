// A GtkWindow holding a WebKitWebView. Navigations and new-window requests go through the
// window's callbacks, every permission request is denied, and pages get no script bridge.
// The application's own origin, "malvek://app/", serves the built-in loading page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "assets/embedded.hpp"
#include "platform/linux/downloads.hpp"
#include "platform/linux/gl_probe.hpp"
#include "platform/linux/page_tools.hpp"
#include "platform/linux/website_data.hpp"
#include "platform/linux/window_close.hpp"
#include "platform/linux/window_cookie.hpp"
#include "platform/linux/window_navigation.hpp"
#include "platform/linux/window_page_process.hpp"
#include "platform/linux/window_place.hpp"
#include "platform/window.hpp"

namespace malvek::platform {
namespace {

constexpr const char* app_scheme = "malvek";
constexpr int window_icon_size = 16;

// A view made while the server starts, its web process already up; the first window takes it.
WebKitWebView* warm_view = nullptr;
// The warm view's first request, held unanswered: its load started the web process, and as it
// never commits it leaves nothing in the history. The window's first load cancels it.
WebKitURISchemeRequest* warm_request = nullptr;

// Every path of the application's own origin answers with the loading page.
void serve_app_origin(WebKitURISchemeRequest* request, gpointer) {
    if (warm_view && !warm_request && webkit_uri_scheme_request_get_web_view(request) == warm_view) {
        warm_request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
        return;
    }
    auto page = embedded::index_html();
    GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), gssize(page.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, gint64(page.size()), "text/html");
    g_object_unref(stream);
}

void prepare_web_context_once(App& app) {
    static bool done = false;
    if (done) return;
    done = true;
    WebKitWebContext* context = linux_desktop::shell_web_context();
    webkit_web_context_register_uri_scheme(context, app_scheme, serve_app_origin, nullptr, nullptr);
    linux_desktop::save_page_downloads(app, context);
    linux_desktop::speak_russian(context);
}

WebKitWebView* new_web_view() {
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(linux_desktop::shell_web_context()));
    // Without a GPU, compositing would run on a software GL stack in this process and the web
    // process, for a page that does not need it; with one the engine decides.
    if (view && !linux_desktop::hardware_gl_available()) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return view;
}

void make_warm_view_once() {
    static bool done = false;
    if (done) return;
    done = true;
    warm_view = new_web_view();
    if (!warm_view) return;
    g_object_ref_sink(warm_view);
    // A load starts the web process; a blank page would stay in the history and a script would
    // start a script engine in this process too.
    webkit_web_view_load_uri(warm_view, app_origin_url("/").c_str());
}

GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
    bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// The application icon at every size a desktop may show it: the 16 px image first, then the
// larger ones of the icon theme.
void set_default_icon_once() {
    static bool done = false;
    if (done) return;
    done = true;
    GList* icons = nullptr;
    auto rgba = embedded::window_icon_rgba();
    if (rgba.size() == std::size_t(window_icon_size * window_icon_size * 4)) {
        GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
        icons = g_list_append(icons, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size,
                                                               window_icon_size, window_icon_size * 4));
        g_bytes_unref(bytes);
    }
    for (auto png : {embedded::window_icon_24_png(), embedded::window_icon_32_png(), embedded::window_icon_48_png(),
                     embedded::window_icon_64_png(), embedded::window_icon_128_png(), embedded::window_icon_256_png()}) {
        if (GdkPixbuf* icon = pixbuf_from_png(png)) icons = g_list_append(icons, icon);
    }
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// Live windows; when the last one is gone the application is asked to exit.
int live_windows = 0;

class WebWindow final : public Window {
public:
    WebWindow(App& app, WindowOptions options) : app_(app), options_(std::move(options)) {}

    Result<> create() {
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        if (!window_) return fail("gtk_window_new failed");
        gtk_window_set_title(window_, options_.title.c_str());
        gtk_window_set_default_size(window_, options_.width, options_.height);
        linux_desktop::keep_window_place(window_, options_.place, options_.place_changed);

        // The warm view is held by our own reference, which the window's takes over.
        WebKitWebView* warm = std::exchange(warm_view, nullptr);
        view_ = warm ? warm : new_web_view();
        if (!view_) {
            gtk_widget_destroy(GTK_WIDGET(window_));
            return fail("webkit_web_view_new failed");
        }
        gtk_container_add(GTK_CONTAINER(window_),
                          linux_desktop::add_page_tools(window_, view_, {options_.zoom, options_.zoom_changed}));
        if (warm) g_object_unref(warm);

        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
        g_signal_connect(view_, "show-notification", G_CALLBACK(on_show_notification), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
        linux_desktop::close_when_page_agrees(window_, view_);
        page_process_ = std::make_unique<linux_desktop::PageProcessWatch>(window_, view_, options_.page_process_failed,
                                                                          options_.allow_navigation);

        ++live_windows;
        app_.add_window(options_.label, this);

        gtk_widget_show(GTK_WIDGET(view_));
        if (options_.visible) gtk_widget_show(GTK_WIDGET(window_));
        // Loads at once, shown or not, once the server's cookie is in place.
        linux_desktop::after_session_cookie(
            [view = WEBKIT_WEB_VIEW(g_object_ref(view_)), url = options_.url, took_warm = warm != nullptr] {
                // A window closed meanwhile has let go of its view: nothing to load.
                if (gtk_widget_get_parent(GTK_WIDGET(view))) {
                    webkit_web_view_load_uri(view, url.c_str());
                    if (took_warm) g_clear_object(&warm_request);  // cancelled by the load above
                }
                g_object_unref(view);
            });
        return {};
    }

    Result<> show() override {
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_present(window_);
        return {};
    }

    Result<> focus() override {
        gtk_window_present(window_);
        return {};
    }

    bool visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

    void navigate(std::string_view url) override { webkit_web_view_load_uri(view_, std::string(url).c_str()); }
    void go_back() override { webkit_web_view_go_back(view_); }

    void close_asking_page() override { linux_desktop::ask_page_to_close(view_); }

    void show_page(std::string_view html) override {
        webkit_web_view_load_html(view_, std::string(html).c_str(), own_page_address);
    }

    void show_notice(std::string_view html) override { page_process_->show_notice(html); }
    void hide_notice() override { page_process_->hide_notice(); }
    void restart_page(std::string_view url) override { page_process_->restart_page(url); }

private:
    // The address show_page's pages load under, on the shell's own origin; always let through (a
    // link there from elsewhere finds the loading page).
    static constexpr const char* own_page_address = "malvek://app/shell-page";

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self_ptr) {
        auto* self = static_cast<WebWindow*>(self_ptr);
        // Every navigation meets the rule here, before its request leaves, with the person's
        // gesture or its lack. WebKitGTK asks here for frames inside the page too and does not
        // say which frame a navigation is for, so frames meet the same rule: an outside frame
        // loads only from a click in it. What makes no request (the page's own data, empty and
        // inline frames) goes ahead: a blob: or data: link with "download" becomes a download,
        // one without is stopped at its answer below. Clicks with Ctrl, Shift or the middle
        // button also arrive here, as ordinary navigations.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const auto facts = linux_desktop::navigation_facts(action);
            if (facts.url == own_page_address || linux_desktop::makes_no_request(facts.url) ||
                self->allows({facts.url, facts.user_gesture}))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
            WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            if (self->allows({uri ? uri : "", false})) return FALSE;  // WebKit's default
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // Refused here, so WebKit never goes on to "create" for the same request.
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const auto facts = linux_desktop::navigation_facts(action);
            webkit_policy_decision_ignore(decision);
            if (self->options_.new_window_requested)
                self->options_.new_window_requested({facts.url, facts.user_gesture});
            return TRUE;
        }
        return FALSE;
    }

    bool allows(const NavigationRequest& navigation) const {
        return options_.allow_navigation && options_.allow_navigation(navigation);
    }


    // window.open skips the policy decision and asks for the new view directly.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
        auto* self = static_cast<WebWindow*>(self_ptr);
        if (self->options_.new_window_requested) {
            const auto facts = linux_desktop::navigation_facts(action);
            self->options_.new_window_requested({facts.url, facts.user_gesture});
        }
        return nullptr;
    }

    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    // The page's own notifications never reach the desktop.
    static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer) { return TRUE; }

    static void on_destroy(GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<WebWindow*>(self_ptr);
        App& app = self->app_;
        app.remove_window(self->options_.label);
        delete self;
        if (--live_windows == 0) app.request_exit(0);
    }

    App& app_;
    WindowOptions options_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<linux_desktop::PageProcessWatch> page_process_;
};

}  // namespace

std::string app_origin_url(std::string_view path) { return std::string(app_scheme) + "://app" + std::string(path); }

void warm_up_webview(App& app) {
    prepare_web_context_once(app);
    make_warm_view_once();
}

Result<Window*> create_window(App& app, WindowOptions options) {
    prepare_web_context_once(app);
    set_default_icon_once();
    auto* window = new WebWindow(app, std::move(options));
    if (auto created = window->create(); !created) {
        delete window;
        return std::unexpected(created.error());
    }
    return window;
}

}  // namespace malvek::platform
