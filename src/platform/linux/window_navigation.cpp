/*
 * Reads the address and the gesture flag off an engine navigation action into plain values, and
 * tells from an address's text alone whether loading it makes a request.
 */
#include "platform/linux/window_navigation.hpp"

namespace malvek::platform::linux_desktop {

NavigationFacts navigation_facts(WebKitNavigationAction* action) {
    NavigationFacts facts;
    if (!action) return facts;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) facts.url = uri;
    facts.user_gesture =
        webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action);
    return facts;
}

// The two about: addresses must match in full, while blob: and data: match as prefixes.
bool makes_no_request(std::string_view url) {
    return url.starts_with("blob:") || url.starts_with("data:") || url == "about:blank" || url == "about:srcdoc";
}

}  // namespace malvek::platform::linux_desktop
