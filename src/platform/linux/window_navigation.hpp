#pragma once
// What the main window's policy decisions read off WebKitGTK's navigation actions.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace malvek::platform::linux_desktop {

struct NavigationFacts {
    std::string url;
    // The person's own click or key: WebKit's gesture flag, which script-made navigations
    // (location changes, a script's a.click() or form.submit(), window.open without a click)
    // and meta refreshes lack. A redirect never counts as one, whatever started it.
    bool user_gesture = false;
};
NavigationFacts navigation_facts(WebKitNavigationAction* action);

// Addresses whose load makes no request: the page's own data (blob:, data:) and the empty and
// inline frames (about:blank, about:srcdoc).
bool makes_no_request(std::string_view url);

}  // namespace malvek::platform::linux_desktop
