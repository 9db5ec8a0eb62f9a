// The cookie goes to the network process through the cookie manager of the shell's web context
// (whose jar is kept in the data directory; a session cookie is never written there), which
// answers asynchronously: a window's first load waits for that answer, so that even the first
// request to the server carries it.
#include "platform/linux/window_cookie.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/website_data.hpp"
#include "platform/std_stream.hpp"
#include "platform/window.hpp"

namespace malvek::platform {
namespace {

enum class CookieState { none, pending, settled };
CookieState state = CookieState::none;
std::vector<std::function<void()>> waiting;

void settle() {
    state = CookieState::settled;
    for (auto& then : std::exchange(waiting, {})) then();
}

void on_cookie_added(GObject* manager, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error)) {
        (void)write_standard_stream(StandardStream::error,
                                    std::string("[malvek] the launch cookie could not be set: ") +
                                        (error ? error->message : "unknown error") + "\n");
        g_clear_error(&error);
    }
    settle();
}

}  // namespace

void set_session_cookie(App&, const SessionCookie& cookie) {
    state = CookieState::pending;
    // A domain without a leading dot makes a host-only cookie; a negative age a session one.
    SoupCookie* soup_cookie =
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.host.c_str(), "/", -1);
    soup_cookie_set_http_only(soup_cookie, TRUE);
    soup_cookie_set_same_site_policy(soup_cookie, SOUP_SAME_SITE_POLICY_STRICT);
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(linux_desktop::shell_web_context());
    webkit_cookie_manager_add_cookie(manager, soup_cookie, nullptr, on_cookie_added, nullptr);
    soup_cookie_free(soup_cookie);
}

namespace linux_desktop {

void after_session_cookie(std::function<void()> then) {
    if (state == CookieState::pending) waiting.push_back(std::move(then));
    else then();
}

}  // namespace linux_desktop
}  // namespace malvek::platform
