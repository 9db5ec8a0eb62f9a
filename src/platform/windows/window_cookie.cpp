/*
 * Keeps one session cookie for the process and hands it to a webview's cookie store on request.
 * set_session_cookie has to run before give_session_cookie, which reads the shared kept_cookie and
 * leaves it in place; a cookie set later reaches the webview only through another
 * give_session_cookie call.
 */
#include "platform/windows/window_cookie.hpp"

#include <optional>
#include <string>

#include "platform/windows/com_callback.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/webview2_cookies.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform {
namespace {

std::optional<SessionCookie> kept_cookie;

}  // namespace

void set_session_cookie(App&, const SessionCookie& cookie) { kept_cookie = cookie; }

namespace win {

Result<> give_session_cookie(webview2::ICoreWebView2* webview) {
    using namespace webview2;
    if (!kept_cookie) return {};
    ComRef<ICoreWebView2_2> webview_2;
    HRESULT hr = webview->vtbl->QueryInterface(webview, &iid_webview_2, reinterpret_cast<void**>(webview_2.put()));
    // A success code with a null pointer is a failure too; E_NOINTERFACE then stands in, so that
    // the error does not carry a success code.
    if (FAILED(hr) || !webview_2) return hresult_failure("this WebView2 runtime has no cookie manager", FAILED(hr) ? hr : E_NOINTERFACE);
    ComRef<ICoreWebView2CookieManager> manager;
    hr = webview_2->vtbl->get_CookieManager(webview_2.get(), manager.put());
    if (FAILED(hr) || !manager) return hresult_failure("the webview's cookie manager is not available", FAILED(hr) ? hr : E_POINTER);
    // A domain without a leading dot is the host alone; a cookie made this way is a session one.
    const std::wstring name = utf8_to_wide(kept_cookie->name), value = utf8_to_wide(kept_cookie->value),
                       host = utf8_to_wide(kept_cookie->host);
    ComRef<ICoreWebView2Cookie> cookie;
    // Each step runs only when the one before succeeded, so `hr` still holds the first failure at
    // the single check below. The attributes go on first, since the cookie reaches the store only
    // with AddOrUpdateCookie.
    hr = manager->vtbl->CreateCookie(manager.get(), name.c_str(), value.c_str(), host.c_str(), L"/", cookie.put());
    if (SUCCEEDED(hr) && cookie) hr = cookie->vtbl->put_IsHttpOnly(cookie.get(), TRUE);
    if (SUCCEEDED(hr) && cookie) hr = cookie->vtbl->put_SameSite(cookie.get(), cookie_same_site_strict);
    if (SUCCEEDED(hr) && cookie) hr = manager->vtbl->AddOrUpdateCookie(manager.get(), cookie.get());
    if (FAILED(hr) || !cookie) return hresult_failure("the launch cookie could not be set", FAILED(hr) ? hr : E_POINTER);
    return {};
}

}  // namespace win
}  // namespace malvek::platform
