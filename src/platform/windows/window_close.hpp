#pragma once
// Closing the window asks its page first. WebView2 has no call that asks a page whether it may
// close, so a close navigates the page to an address of the shell's own origin kept for that:
// the runtime runs the page's beforeunload handlers before a navigation leaves it, with its own
// "leave this site?" dialog where one asks. When the person stays, the runtime cancels the
// navigation and nothing more happens; when the page lets it go, its request for that address
// reaches the shell's own-origin handler, and the window closes instead of loading it.
#include <windows.h>

#include <string>

#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform::win {

// "https://malvek.app/closing-window"
std::wstring closing_address();

// True when `args` requests the closing address: the page has agreed to be left.
bool requests_closing_address(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);

// Posted to the window by the handler above, which must not destroy the window inside the
// runtime's call; the window closes at once when it arrives.
UINT close_now_message();

}  // namespace malvek::platform::win
