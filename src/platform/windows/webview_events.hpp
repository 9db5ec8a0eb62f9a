#pragma once
// What the main window's webview does with each event of the page: navigations go through the
// window's rule, new windows never open, permissions are denied, and the application's own
// origin is answered from the embedded page.
#include <functional>
#include <optional>
#include <string_view>

#include "platform/window.hpp"
#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform::webview2 {

// `own_page` is asked first, with the address as the runtime reports it (nothing when it gives
// none that can be read): true lets the navigation go as a page of the shell's own. Otherwise a
// navigation whose address cannot be read is cancelled, as is one whose address `allow` refuses,
// before its request leaves; no rule lets every readable address go. The person's gesture is the
// runtime's IsUserInitiated, never for a redirect.
using OwnPageCheck = std::function<bool(std::optional<std::string_view> reported)>;
HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args,
                               const std::function<bool(const NavigationRequest&)>& allow,
                               const OwnPageCheck& own_page = nullptr);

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
