#pragma once
// The session cookie on Windows: kept until the window's webview exists, then added to each
// request the webview makes to the cookie's host.
#include <optional>
#include <string>
#include <string_view>

#include "platform/window.hpp"

namespace malvek::platform::win {

// The cookie set_session_cookie was given, if any. Main thread.
const std::optional<SessionCookie>& session_cookie();

// A request's Cookie header with `cookie` added: "name=value" alone when `existing` is empty,
// else appended after "; ", so that the page's own cookies still go with it; an earlier cookie of
// the same name is dropped, so that a page cannot shadow the shell's.
std::string cookie_header_with(std::string_view existing, const SessionCookie& cookie);

}  // namespace malvek::platform::win
