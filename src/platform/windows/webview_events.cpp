/*
 * Answers webview events on the args object that the runtime passes in, before the handler
 * returns. The handlers keep no state between calls: the window passes its rules in as callbacks,
 * and an empty callback is skipped. Addresses are copied out of the runtime's memory by
 * take_string, which also frees the original.
 */
#include "platform/windows/webview_events.hpp"

#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/app_origin.hpp"
#include "platform/windows/com_callback.hpp"

namespace malvek::platform::webview2 {
namespace {

// Takes a string that the runtime allocated for us.
std::wstring take_string(LPWSTR text) {
    if (!text) return {};
    std::wstring out(text);
    CoTaskMemFree(text);
    return out;
}

}  // namespace

HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args,
                               const std::function<bool(const NavigationRequest&)>& allow,
                               const OwnPageCheck& own_page) {
    LPWSTR uri = nullptr;
    const bool read = SUCCEEDED(args->vtbl->get_Uri(args, &uri));
    std::string target = wide_to_utf8(take_string(uri));
    std::optional<std::string_view> reported;
    // reported is a view into target, so target must stay alive and unchanged until both callbacks
    // have returned.
    if (read && !target.empty()) reported = target;
    // Asked before the check for an unreadable address, because the shell's own page may be
    // reported without one. The window's callback counts down a pending page when it says true, so
    // ask once per navigation.
    if (own_page && own_page(reported)) return S_OK;
    // What cannot be read cannot be judged, so it does not go ahead (as on Linux).
    if (!reported) return args->vtbl->put_Cancel(args, TRUE);
    BOOL by_user = FALSE, redirected = FALSE;
    // A failed query falls to the stricter side: an unknown gesture counts as none, an unknown
    // redirect as a redirect. With by_user TRUE and get_IsRedirected failing, allow is told false.
    if (FAILED(args->vtbl->get_IsUserInitiated(args, &by_user))) by_user = FALSE;
    if (FAILED(args->vtbl->get_IsRedirected(args, &redirected))) redirected = TRUE;
    if (allow && !allow({*reported, by_user && !redirected})) return args->vtbl->put_Cancel(args, TRUE);
    return S_OK;
}

HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args,
                                const std::function<void(const NavigationRequest&)>& requested) {
    // Set before the address is read, so the early return below still opens nothing.
    HRESULT hr = args->vtbl->put_Handled(args, TRUE);
    LPWSTR uri = nullptr;
    if (FAILED(args->vtbl->get_Uri(args, &uri))) return hr;
    std::string target = wide_to_utf8(take_string(uri));
    BOOL by_user = FALSE;
    if (FAILED(args->vtbl->get_IsUserInitiated(args, &by_user))) by_user = FALSE;
    if (requested) requested({target, by_user != FALSE});
    return hr;
}

HRESULT on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    return args->vtbl->put_State(args, permission_state_deny);
}

HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args,
                                  ICoreWebView2Environment* environment) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->vtbl->get_Request(args, request.put())) || !request) return S_OK;
    LPWSTR uri = nullptr;
    if (FAILED(request->vtbl->get_Uri(request.get(), &uri)) || !uri) return S_OK;
    auto answer = answer_app_origin_request(take_string(uri));
    if (!answer || !environment) return S_OK;

    // The stream takes its own copy of the body, so it does not depend on answer staying alive.
    IStream* body = SHCreateMemStream(answer->body.data(), UINT(answer->body.size()));
    if (!body) return E_OUTOFMEMORY;
    std::wstring reason(answer->reason);
    std::wstring headers(answer->headers);
    ComRef<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = environment->vtbl->CreateWebResourceResponse(environment, body, answer->status, reason.c_str(),
                                                              headers.c_str(), response.put());
    body->Release();  // the response holds its own reference
    if (FAILED(hr)) return hr;
    return args->vtbl->put_Response(args, response.get());
}

}  // namespace malvek::platform::webview2
