// Which keys the main window leaves to the page and the runtime, which it stops, and which reload
// it takes over: the Linux shell's keys, and nothing that would leave the shell's rules.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/webview_keys.hpp"

namespace {

using malvek::platform::win::browser_key_action;
using malvek::platform::win::KeyAction;
using malvek::platform::win::KeyModifiers;

// Designated initialisers name the modifiers that are held; a modifier left out keeps the default
// of KeyModifiers.
constexpr KeyModifiers none{}, ctrl{.control = true}, shift{.shift = true}, ctrl_shift{.control = true, .shift = true},
    alt{.alt = true};

// Each row goes through browser_key_action twice, with the developer flag off and then on. The two
// expected columns differ in four rows alone, F12 and Ctrl+Shift with I, J or C: stopped for a
// user, left to the runtime for a developer.
TEST(WindowKeys, EachKeyIsLeftStoppedOrReloadedAsTheLinuxShellHasIt) {
    struct Case {
        const char* what;
        // A Windows virtual-key code. Letters and digits have the code of their upper-case ASCII
        // character, so 'R' is the R key, while a lower-case 'r' (0x72) would be VK_F3.
        UINT key;
        KeyModifiers modifiers;
        KeyAction user, developer;  // without and with MALVEK_DEVTOOLS=1
    };
    // Several keys come back with other modifiers, so a rule that looks at the key alone fails. J
    // with Ctrl is stopped in both modes, but with Ctrl+Shift it passes for a developer; C with
    // Ctrl passes, and with Ctrl+Shift is stopped for a user. Windows reports AltGr as Ctrl+Alt,
    // so the last row keeps the Ctrl+S rule from eating a typed letter.
    const Case cases[] = {
        {"F5", VK_F5, none, KeyAction::reload, KeyAction::reload},
        {"Shift+F5", VK_F5, shift, KeyAction::reload, KeyAction::reload},
        {"Ctrl+F5", VK_F5, ctrl, KeyAction::reload, KeyAction::reload},
        {"Ctrl+R", 'R', ctrl, KeyAction::reload, KeyAction::reload},
        {"Ctrl+Shift+R", 'R', ctrl_shift, KeyAction::reload, KeyAction::reload},
        {"R alone types", 'R', none, KeyAction::pass, KeyAction::pass},
        {"Ctrl+F find", 'F', ctrl, KeyAction::pass, KeyAction::pass},
        {"Ctrl+P print", 'P', ctrl, KeyAction::pass, KeyAction::pass},
        {"Ctrl+Plus", VK_OEM_PLUS, ctrl, KeyAction::pass, KeyAction::pass},
        {"Ctrl+Minus", VK_OEM_MINUS, ctrl, KeyAction::pass, KeyAction::pass},
        {"Ctrl+0", '0', ctrl, KeyAction::pass, KeyAction::pass},
        {"Ctrl+C copy", 'C', ctrl, KeyAction::pass, KeyAction::pass},
        {"Ctrl+V paste", 'V', ctrl, KeyAction::pass, KeyAction::pass},
        {"Ctrl+A select all", 'A', ctrl, KeyAction::pass, KeyAction::pass},
        {"Alt+Left back", VK_LEFT, alt, KeyAction::pass, KeyAction::pass},
        {"Ctrl+N new window", 'N', ctrl, KeyAction::swallow, KeyAction::swallow},
        {"Ctrl+Shift+N", 'N', ctrl_shift, KeyAction::swallow, KeyAction::swallow},
        {"Ctrl+S save", 'S', ctrl, KeyAction::swallow, KeyAction::swallow},
        {"Ctrl+O open", 'O', ctrl, KeyAction::swallow, KeyAction::swallow},
        {"Ctrl+U source", 'U', ctrl, KeyAction::swallow, KeyAction::swallow},
        {"Ctrl+J downloads", 'J', ctrl, KeyAction::swallow, KeyAction::swallow},
        {"Ctrl+H history", 'H', ctrl, KeyAction::swallow, KeyAction::swallow},
        {"Ctrl+Shift+Delete", VK_DELETE, ctrl_shift, KeyAction::swallow, KeyAction::swallow},
        {"Delete alone", VK_DELETE, none, KeyAction::pass, KeyAction::pass},
        {"F12", VK_F12, none, KeyAction::swallow, KeyAction::pass},
        {"Ctrl+Shift+I", 'I', ctrl_shift, KeyAction::swallow, KeyAction::pass},
        {"Ctrl+Shift+J", 'J', ctrl_shift, KeyAction::swallow, KeyAction::pass},
        {"Ctrl+Shift+C", 'C', ctrl_shift, KeyAction::swallow, KeyAction::pass},
        {"Ctrl+I italic in an editor", 'I', ctrl, KeyAction::pass, KeyAction::pass},
        {"AltGr+S types a letter", 'S', KeyModifiers{.control = true, .alt = true}, KeyAction::pass, KeyAction::pass},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows each wrong row, named by its
    // text.
    for (const auto& c : cases) {
        EXPECT_EQ(browser_key_action(c.key, c.modifiers, false), c.user) << c.what;
        EXPECT_EQ(browser_key_action(c.key, c.modifiers, true), c.developer) << c.what << " (developer)";
    }
}

}  // namespace
