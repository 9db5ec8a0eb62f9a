#pragma once
// The main window's navigation rule: the server's own address stays in the window, other web
// addresses go to the default browser when the person asked for them, everything else goes
// nowhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace malvek {

// The parts of an absolute URL that the rule looks at, normalised the way browsers parse URLs:
// scheme and host lower-cased, IPv4 hosts in any of their numeric forms written as dotted
// decimal, IPv6 hosts in their compressed bracketed form, a trailing dot of a host kept.
struct UrlParts {
    std::string scheme;
    std::string host;                  // empty when the URL has no authority (mailto:, data:)
    std::optional<std::uint16_t> port; // none when absent, empty, or the scheme's default
};

// Nothing when `url` is not a valid absolute URL.
std::optional<UrlParts> split_url(std::string_view url);

enum class NavigationDecision {
    allow,         // the local server's own page: load it in the window
    open_outside,  // an outside web address: hand it to the default browser, stay on the page
    refuse,        // any other scheme, or not a URL: stay on the page, open nothing
};

// By address alone: http: to 127.0.0.1 on the server's port is allowed; any other scheme there
// (https:, the shell's own with the server's host) is refused; other http: and https: addresses
// open outside; the rest is refused.
NavigationDecision decide_navigation(std::string_view url, std::uint16_t server_port);

// By address and by who asked: an outside address opens the default browser only when the
// person's own click or key made the navigation (`user_gesture`); one that a script, a meta
// refresh or a redirect made is refused, before any request leaves the machine.
NavigationDecision decide_navigation(std::string_view url, std::uint16_t server_port, bool user_gesture);

}  // namespace malvek
