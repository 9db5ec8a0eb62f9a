#pragma once
// The one place where the Windows platform layer turns a Win32 error code or an HRESULT into text
// and into the shell's error results.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace malvek::platform::win {

// The system's message for a Win32 error code (WinHTTP's own codes included), or
// "Windows error N" when it has none.
std::string win32_error_text(unsigned long code);

// The system's message for an HRESULT followed by the code in hexadecimal, or "HRESULT 0x...".
std::string hresult_text(long hr);

// "<what>: <text of the error>" as an error result.
std::unexpected<Error> win32_failure(std::string_view what, unsigned long code);
std::unexpected<Error> hresult_failure(std::string_view what, long hr);

}  // namespace malvek::platform::win
