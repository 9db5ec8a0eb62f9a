/*
 * Tells whether an address is the page's own: page_own_address settles blob: and data: by prefix,
 * and same_origin compares protocol, host and port for the rest.
 */
#include "platform/linux/page_origin.hpp"

namespace malvek::platform::linux_desktop {

bool same_origin(const char* a, const char* b) {
    if (!a || !b) return false;
    WebKitSecurityOrigin* x = webkit_security_origin_new_for_uri(a);
    WebKitSecurityOrigin* y = webkit_security_origin_new_for_uri(b);
    // g_strcmp0 counts two null hosts as equal, so the last test keeps addresses without a host
    // from matching.
    bool same = x && y && g_strcmp0(webkit_security_origin_get_protocol(x), webkit_security_origin_get_protocol(y)) == 0 &&
                g_strcmp0(webkit_security_origin_get_host(x), webkit_security_origin_get_host(y)) == 0 &&
                webkit_security_origin_get_port(x) == webkit_security_origin_get_port(y) &&
                webkit_security_origin_get_host(x) != nullptr;
    if (x) webkit_security_origin_unref(x);
    if (y) webkit_security_origin_unref(y);
    return same;
}

bool page_own_address(WebKitWebView* view, const char* uri) {
    if (!uri) return false;
    if (g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:")) return true;
    // A view with no address yet gives null, which same_origin refuses.
    return view && same_origin(uri, webkit_web_view_get_uri(view));
}

}  // namespace malvek::platform::linux_desktop
