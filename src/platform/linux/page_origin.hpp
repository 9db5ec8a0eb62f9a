#pragma once
// Whether an address belongs to the page shown: its own data (blob:, data:) or the origin it was
// loaded from. What the page's downloads and its context menu's download and open items may reach.
#include <webkit2/webkit2.h>

namespace malvek::platform::linux_desktop {

bool same_origin(const char* a, const char* b);

// `uri` is the page's own data or of the origin of the page `view` shows.
bool page_own_address(WebKitWebView* view, const char* uri);

}  // namespace malvek::platform::linux_desktop
