#pragma once
// A top-level window hosting a webview.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/window_place.hpp"
#include "base/error.hpp"

namespace malvek::platform {

// A navigation the webview asks about: its address, and whether the person's own click or key
// made it (not a script, a meta refresh or a redirect). It reads as its address.
struct NavigationRequest {
    std::string_view url;
    bool user_gesture = false;
    operator std::string_view() const { return url; }
};

// What went wrong under the window's page.
enum class PageProcessFailure {
    ended,             // the process that ran the page is gone
    unresponsive,      // it runs but has stopped answering (Linux: told again every 10 s while so)
    responsive_again,  // after unresponsive, it answers again (Linux only)
};

struct WindowOptions {
    std::string label;
    std::string title;
    std::string url;  // loaded at creation, also when the window is hidden
    int width = 0;    // client area in logical pixels
    int height = 0;
    bool visible = true;
    // Called on the main thread for every top-level navigation of the window (the first load
    // included), before its request leaves: true lets it go ahead, false refuses it and the page
    // stays. On Linux frames inside the page are asked too, as WebKitGTK does not say which frame
    // a navigation is for; the page's own data (blob:, data:, about:) always loads.
    std::function<bool(const NavigationRequest&)> allow_navigation;
    // Called on the main thread when the page asks for a new window (target "_blank",
    // window.open, a modified click) with the address it asked for. No window is ever created.
    std::function<void(const NavigationRequest&)> new_window_requested;
    // Called on the main thread when the process behind the page ended or stopped answering, for
    // the shell to show a page of its own. (Where the engine's whole browser process fails, the
    // window makes itself a new webview and loads `url` again.)
    std::function<void(PageProcessFailure)> page_process_failed;
    // The page zoom to start with, and who is told of each zoom the person chooses (Ctrl+Plus,
    // Ctrl+Minus, Ctrl+0, Ctrl+wheel), to keep it for the next start.
    double zoom = 1.0;
    std::function<void(double zoom)> zoom_changed;
    // The place to open at (size, position, maximised; nothing: the default place), also for a
    // window created hidden and shown later, and who is told where the window is once it has
    // moved, been resized or maximised, and when it closes.
    std::optional<WindowPlace> place;
    std::function<void(const WindowPlace&)> place_changed;
};

class Window {
public:
    virtual ~Window() = default;
    virtual Result<> show() = 0;
    virtual Result<> focus() = 0;
    virtual bool visible() const = 0;
    // Closes the window as its close button does: the page's beforeunload handlers run first,
    // with the engine's own dialog where one asks, and the window stays when the person chooses
    // to stay. Returns at once; the window goes (and with the last one the shell) later, or never.
    virtual void close_asking_page() = 0;
    // Loads `url` in this window's webview (still subject to allow_navigation).
    virtual void navigate(std::string_view url) = 0;
    // Shows `html` in place of the page, as a page of the shell's own (allow_navigation is not
    // asked for it). Its links to the shell's own origin (app_origin_url) come to allow_navigation.
    virtual void show_page(std::string_view html) = 0;
    // Goes back one page in the window's history (a page of the shell's own counts as one).
    virtual void go_back() = 0;
    // Shows `html` over the page, which stays as it is beneath (its process may not answer); its
    // links come to allow_navigation as show_page's do. Where the window cannot show it over the
    // page, it takes the page's place, and hide_notice goes back to the page.
    virtual void show_notice(std::string_view html) { show_page(html); }
    virtual void hide_notice() { go_back(); }
    // Ends the page's process, answering or not, and loads `url` in a new one (where the window
    // cannot end it, it only loads `url`).
    virtual void restart_page(std::string_view url) { navigate(url); }
};

// A session cookie the webview sends with every request to `host` (any port): host-only, path /,
// HttpOnly, SameSite=Strict, gone when the shell ends.
struct SessionCookie {
    std::string host;
    std::string name;
    std::string value;
};

// Gives the webview `cookie` before any window exists; a window's first load waits until it is
// in place. A failure is reported on standard error and the pages load without it. Main thread.
void set_session_cookie(App& app, const SessionCookie& cookie);

// Gets the web engine ready before any window exists, while the server starts: on Linux its
// context with the shell's own origin and download handling, and the view the first window takes
// with its web process already running. Shows nothing. Main thread.
void warm_up_webview(App& app);

// The address of `path` ("/restart") on the shell's own origin, as the webview spells it.
std::string app_origin_url(std::string_view path);

// Creates the window and its webview on the main thread and registers it with `app` under its
// label. Every permission request of the page (notifications, geolocation, media) is denied and
// no script bridge of the shell is exposed to it.
Result<Window*> create_window(App& app, WindowOptions options);

}  // namespace malvek::platform
