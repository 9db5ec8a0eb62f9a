#pragma once
// What the main window's webview does with each event of the page: navigations go through the
// window's rule, new windows never open, permissions are denied, and the application's own
// origin is answered from the embedded page.
#include <functional>
#include <string_view>

#include "platform/window.hpp"
#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform::webview2 {

// Cancels the navigation when `allow` refuses it, before its request leaves; no rule lets
// everything go. The person's gesture is the runtime's IsUserInitiated, never for a redirect.
HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args,
                               const std::function<bool(const NavigationRequest&)>& allow);

// Marks the request handled without giving it a webview, so that nothing opens, then hands the
// address on with IsUserInitiated as the person's gesture.
HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args,
                                const std::function<void(const NavigationRequest&)>& requested);

HRESULT on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args);

// Answers a request on the application's own origin with the loading page; leaves any other
// request to the network.
HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args,
                                  ICoreWebView2Environment* environment);

}  // namespace malvek::platform::webview2
