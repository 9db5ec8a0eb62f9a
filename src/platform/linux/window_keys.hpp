#pragma once
// The window's keys, as browsers have them. The page sees every key first: only a key it leaves
// unhandled comes here (WebKitGTK hands such keys back to the toolkit).
#include <gtk/gtk.h>

namespace malvek::platform::linux_desktop {

enum class PageCommand {
    none,
    find,        // Ctrl+F
    close_find,  // Esc, while the find bar is open
    print,       // Ctrl+P
    reload,      // F5, Ctrl+R
    back,        // Alt+Left, the Back key
    forward,     // Alt+Right, the Forward key
    zoom_in,     // Ctrl+Plus, Ctrl+=, Ctrl+keypad Plus
    zoom_out,    // Ctrl+Minus, Ctrl+keypad Minus
    zoom_reset,  // Ctrl+0, Ctrl+keypad 0
    inspect,     // F12, Ctrl+Shift+I (MALVEK_DEVTOOLS=1 only)
};

struct KeyContext {
    bool find_open = false;
    bool devtools = false;
};

// `keyval` as the Latin layout has it (latin_keyval), `modifiers` the event's state.
PageCommand page_command(guint keyval, guint modifiers, KeyContext context);

// The key's value in the first Latin layout the keyboard has, so that Ctrl+F is Ctrl+F with a
// Cyrillic layout active too; the event's own value for every key that types no letter.
guint latin_keyval(const GdkEventKey* event);

}  // namespace malvek::platform::linux_desktop
