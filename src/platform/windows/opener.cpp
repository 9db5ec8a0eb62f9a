#ifdef _WIN32
#include "platform/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/text.hpp"

namespace malvek::platform {

Result<> open_with_default_handler(std::string_view url) {
    std::wstring wide = utf8_to_wide(url);
    auto code = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32; the small values are its error codes.
    if (code > 32) return {};
    switch (code) {
        case SE_ERR_NOASSOC: return fail("no program is associated with this address");
        case SE_ERR_ACCESSDENIED: return fail("access denied");
        case SE_ERR_OOM:
        case 0: return fail("out of memory");
        default: return fail("ShellExecuteW failed with code " + std::to_string(code));
    }
}

}  // namespace malvek::platform

#endif  // _WIN32
