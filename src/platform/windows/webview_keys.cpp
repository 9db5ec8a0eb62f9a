#include "platform/windows/webview_keys.hpp"

namespace malvek::platform::win {

KeyAction browser_key_action(UINT key, KeyModifiers m, bool developer_tools) {
    const bool control_only = m.control && !m.alt;
    if (!m.alt && (key == VK_F5 || (m.control && key == 'R'))) return KeyAction::reload;
    // The developer tools' keys, for the app's developer only.
    if (key == VK_F12 && !m.control && !m.alt) return developer_tools ? KeyAction::pass : KeyAction::swallow;
    if (control_only && m.shift && (key == 'I' || key == 'J' || key == 'C'))
        return developer_tools ? KeyAction::pass : KeyAction::swallow;
    if (control_only) {
        switch (key) {
        case 'N':  // a new window
        case 'S':  // save the page
        case 'O':  // open a file
        case 'U':  // the page's source
        case 'J':  // the downloads page
        case 'H':  // the history page
            return KeyAction::swallow;
        case VK_DELETE:
            if (m.shift) return KeyAction::swallow;  // clear the browsing data
            break;
        default:
            break;
        }
    }
    return KeyAction::pass;
}

}  // namespace malvek::platform::win
