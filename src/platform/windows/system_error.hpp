#pragma once
// Texts of Windows error codes, for the error results of the Windows platform layer.
#include <string>

namespace malvek::platform::win {

// The system's message for a Win32 error code, or "Windows error N" when it has none.
std::string win32_error_text(unsigned long code);

// The system's message for an HRESULT, with the code in hexadecimal.
std::string hresult_text(long hr);

}  // namespace malvek::platform::win
