#pragma once
// UTF-16 only at Win32 calls: the one pair of conversions.
#include <string>
#include <string_view>

namespace malvek::platform {

std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);

}  // namespace malvek::platform
