#pragma once
// The options the shell creates the WebView2 environment with: the runtime's own texts (menus,
// the pages' dialogs, its error pages) and the pages' first language in Russian, and the oldest
// runtime whose interfaces the shell's declarations match.
#include <string_view>

#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform::webview2 {

inline constexpr std::wstring_view environment_language = L"ru-RU";

// A new options object holding one reference, which the caller releases after handing it on.
ICoreWebView2EnvironmentOptions* make_environment_options(std::wstring_view language,
                                                          std::wstring_view target_version);

}  // namespace malvek::platform::webview2
