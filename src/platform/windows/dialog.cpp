/*
 * Shows a blocking, topmost error box and tells whether standard error leads anywhere.
 */
#include "platform/dialog.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace malvek::platform {

void show_error_dialog(std::string_view title, std::string_view text) {
    MessageBoxW(nullptr, utf8_to_wide(text).c_str(), utf8_to_wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

bool standard_error_is_attached() {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // A process without a standard error can get null here, not only INVALID_HANDLE_VALUE.
    return error != nullptr && error != INVALID_HANDLE_VALUE && GetFileType(error) != FILE_TYPE_UNKNOWN;
}

}  // namespace malvek::platform
