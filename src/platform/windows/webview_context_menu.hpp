#pragma once
// The page's context menu on Windows: the runtime's own (in Russian, as the environment's
// language is), less what would leave the shell's rules: saving the page, a link, an image or a
// medium, printing from the menu, sharing and capturing, and "Inspect" unless the app's developer
// asked for the developer tools. Copy, paste, cut, select all, reload, back and forward stay; a
// link's "open in new window" stays, as the shell opens an app's link in its one window and an
// outside one in the default browser.
#include <string_view>

#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform::win {

// Whether the runtime's item named `name` (its untranslated name: "saveAs") leaves the menu.
bool context_menu_item_removed(std::wstring_view name, bool developer_tools);

HRESULT on_context_menu_requested(webview2::ICoreWebView2ContextMenuRequestedEventArgs* args, bool developer_tools);

}  // namespace malvek::platform::win
