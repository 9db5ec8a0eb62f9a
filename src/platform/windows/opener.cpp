#ifdef _WIN32
#include "platform/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/system_error.hpp"

namespace malvek::platform {

Result<> open_with_default_handler(std::string_view url) {
    std::wstring wide = utf8_to_wide(url);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    // A failure is the caller's to report or ignore: the system shows no dialog of its own.
    request.fMask = SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"open";
    request.lpFile = wide.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&request)) return {};
    return fail(win::win32_error_text(GetLastError()));
}

}  // namespace malvek::platform

#endif  // _WIN32
