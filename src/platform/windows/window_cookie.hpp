#pragma once
// The session cookie on Windows: kept until the window's webview exists, then handed to the
// webview's cookie manager before its first navigation.
#include "base/error.hpp"
#include "platform/window.hpp"
#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform::win {

// Gives `webview`'s cookie manager the kept cookie, if there is one: host-only for its host, path
// /, HttpOnly, SameSite=Strict, a session cookie. Fails on a runtime without a cookie manager.
Result<> give_session_cookie(webview2::ICoreWebView2* webview);

}  // namespace malvek::platform::win
