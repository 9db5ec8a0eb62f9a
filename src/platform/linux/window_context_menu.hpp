#pragma once
// The page's context menu, made from the engine's own items: the ones the shell keeps, each with
// a Russian label. Items that would fetch or open a target (open, download, save) are offered only
// for targets of the page's own origin, so that no request leaves for an outside one; items that
// open a new window never are (the shell has one window); "Inspect" only with the developer tools.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>

namespace malvek::platform::linux_desktop {

// The label of a kept engine item, or nothing for one left out. `own_target` tells whether the
// link, image or media the item is about belongs to the page (page_own_address).
std::optional<std::string_view> kept_menu_label(WebKitContextMenuAction action, bool own_target, bool devtools);

// Main thread, once per view. The menu's "Обновить" runs `reload` (which asks before a form is
// sent again) instead of the engine's own reload.
void use_shell_context_menu(WebKitWebView* view, bool devtools, std::function<void()> reload);

}  // namespace malvek::platform::linux_desktop
