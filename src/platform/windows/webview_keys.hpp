#pragma once
// What the main window does with a key before the page and the runtime's own shortcuts get it:
// the keys the Linux shell has stay (reload, find, print, zoom, the editing keys), the ones that
// would leave the shell's rules (new windows, saving, opening files, the page's source, the
// downloads and history pages, and the developer tools unless asked for) do nothing.
#include <windows.h>

namespace malvek::platform::win {

struct KeyModifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
};

enum class KeyAction {
    pass,     // the page and the runtime have it as ever
    swallow,  // nothing happens
    reload,   // the shell's reload: it asks first when the page came from a form sent
};

KeyAction browser_key_action(UINT virtual_key, KeyModifiers modifiers, bool developer_tools);

}  // namespace malvek::platform::win
