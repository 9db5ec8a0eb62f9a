/*
 * Recognises the request a closing window's page makes once it lets itself be left, and supplies
 * the message that then closes the window.
 */
#include "platform/windows/window_close.hpp"

#include "platform/windows/app_origin.hpp"
#include "platform/windows/com_callback.hpp"

namespace malvek::platform::win {

using namespace webview2;

std::wstring closing_address() { return std::wstring(app_origin) + L"/closing-window"; }

bool requests_closing_address(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->vtbl->get_Request(args, request.put())) || !request) return false;
    LPWSTR uri = nullptr;
    if (FAILED(request->vtbl->get_Uri(request.get(), &uri)) || !uri) return false;
    // The match is exact: a query or a trailing slash makes it another address. The string is
    // compared before it is freed.
    const bool closing = closing_address() == uri;
    CoTaskMemFree(uri);
    return closing;
}

UINT close_now_message() {
    static const UINT message = RegisterWindowMessageW(L"MalvekCloseWindowNow");
    return message;
}

}  // namespace malvek::platform::win
