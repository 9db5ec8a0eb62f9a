#pragma once
// The main window's navigation rule: the server's own address stays in the window, other web
// addresses go to the default browser, everything else goes nowhere.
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

NavigationDecision decide_navigation(std::string_view url, std::uint16_t server_port);

}  // namespace malvek
