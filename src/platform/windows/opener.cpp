#include "platform/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

#include "platform/text.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/webview_handler_scope.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform {
namespace {

Result<> shell_open(const std::wstring& target) {
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    // A failure is the caller's to report or ignore: the system shows no dialog of its own.
    request.fMask = SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"open";
    request.lpFile = target.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&request)) return {};
    return fail(win::win32_error_text(GetLastError()));
}

}  // namespace

Result<> open_with_default_handler(std::string_view url) {
    std::wstring target = utf8_to_wide(url);
    // ShellExecuteExW may pump messages: never inside a WebView2 event handler. A deferred
    // call's failure is dropped, as every caller drops it.
    std::function<void()> later = [target] { (void)shell_open(target); };
    if (win::WebviewHandlerScope::defer(later)) return {};
    return shell_open(target);
}

}  // namespace malvek::platform
