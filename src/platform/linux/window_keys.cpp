/*
 * Turns a key press into a page command in two steps that keep no state: latin_keyval finds the
 * Latin letter on the pressed key, and page_command compares that value and the modifiers with a
 * fixed set of combinations. Without the first step, the letter shortcuts would fail under a
 * non-Latin layout.
 */
#include "platform/linux/window_keys.hpp"

namespace malvek::platform::linux_desktop {
namespace {

bool ascii_letter(guint keyval) {
    return (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) || (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z);
}

}  // namespace

PageCommand page_command(guint keyval, guint modifiers, KeyContext context) {
    // Lock keys and mouse buttons also set bits in the state. Dropping them lets the exact
    // comparisons below hold with Num Lock on.
    const guint mods = modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
    // With Caps Lock on, Ctrl+F arrives as a capital F; the lower-case value matches both.
    const guint key = gdk_keyval_to_lower(keyval);
    const bool ctrl = mods == GDK_CONTROL_MASK;
    // Plus sits on Shift with most layouts; Shift does not matter for the zoom keys.
    const bool ctrl_any_shift = (mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;

    if (ctrl && key == GDK_KEY_f) return PageCommand::find;
    if (mods == 0 && keyval == GDK_KEY_Escape && context.find_open) return PageCommand::close_find;
    if (ctrl && key == GDK_KEY_p) return PageCommand::print;
    if ((mods == 0 && keyval == GDK_KEY_F5) || (ctrl && key == GDK_KEY_r)) return PageCommand::reload;
    if ((mods == GDK_MOD1_MASK && (keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left)) ||
        (mods == 0 && keyval == GDK_KEY_Back))
        return PageCommand::back;
    if ((mods == GDK_MOD1_MASK && (keyval == GDK_KEY_Right || keyval == GDK_KEY_KP_Right)) ||
        (mods == 0 && keyval == GDK_KEY_Forward))
        return PageCommand::forward;
    // Where plus is Shift+=, the event carries Ctrl and Shift; with Shift taken out, Ctrl alone is
    // left and the test passes.
    if (ctrl_any_shift && (keyval == GDK_KEY_plus || keyval == GDK_KEY_equal || keyval == GDK_KEY_KP_Add))
        return PageCommand::zoom_in;
    if (ctrl_any_shift && (keyval == GDK_KEY_minus || keyval == GDK_KEY_underscore || keyval == GDK_KEY_KP_Subtract))
        return PageCommand::zoom_out;
    // Keypad 0 arrives as KP_Insert while Num Lock is off.
    if (ctrl && (keyval == GDK_KEY_0 || keyval == GDK_KEY_KP_0 || keyval == GDK_KEY_KP_Insert))
        return PageCommand::zoom_reset;
    if (context.devtools &&
        ((mods == 0 && keyval == GDK_KEY_F12) || (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_i)))
        return PageCommand::inspect;
    return PageCommand::none;
}

guint latin_keyval(const GdkEventKey* event) {
    const gunichar typed = gdk_keyval_to_unicode(event->keyval);
    // Keys that type nothing give 0 here, so they leave with the ASCII ones, unchanged.
    if (typed < 0x80 || !g_unichar_isalpha(typed)) return event->keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint n = 0;
    guint latin = event->keyval;
    if (keymap && gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &n)) {
        // Level 0 is the key without Shift. The first ASCII letter found wins; with none, the
        // event's own value stays.
        for (gint i = 0; i < n; ++i) {
            if (keys[i].level == 0 && ascii_letter(keyvals[i])) {
                latin = keyvals[i];
                break;
            }
        }
    }
    g_free(keys);
    g_free(keyvals);
    return latin;
}

}  // namespace malvek::platform::linux_desktop
