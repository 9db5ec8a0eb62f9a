// The window's key table: which key does what, with Latin keys read as Latin whatever the layout.
#include <gtest/gtest.h>

#include "platform/linux/window_keys.hpp"

namespace malvek::platform::linux_desktop {
namespace {

// Runs page_command over a table of key presses, with each row as a test of its own. A row gives
// the key value, the modifiers held and the state of the window, and names the command expected.
// Many rows sit beside a near miss, such as the same key with one modifier more or in another
// context, so loosening a match in the key table makes some row fail.
struct KeyCase {
    guint keyval;
    guint modifiers;
    KeyContext context;
    PageCommand expected;
};

constexpr guint ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK, alt = GDK_MOD1_MASK;
// Each context sets at most one flag and leaves the others at their defaults, so a row shows the
// effect of that flag alone.
constexpr KeyContext plain{}, find_open{.find_open = true}, devtools{.devtools = true};

// Empty on purpose: it only ties the KeyCase parameter to the test.
class PageCommandTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PageCommandTable, MapsTheKey) {
    EXPECT_EQ(page_command(GetParam().keyval, GetParam().modifiers, GetParam().context), GetParam().expected);
}

// Letters appear in both cases because the key value itself changes with Shift or Caps Lock. Ctrl
// with F still finds, yet Ctrl+Shift+R must not reload, so the Shift modifier has to be checked
// apart from the letter's case.
INSTANTIATE_TEST_SUITE_P(
    Keys, PageCommandTable,
    ::testing::Values(
        KeyCase{GDK_KEY_f, ctrl, plain, PageCommand::find}, KeyCase{GDK_KEY_F, ctrl, plain, PageCommand::find},
        KeyCase{GDK_KEY_f, 0, plain, PageCommand::none}, KeyCase{GDK_KEY_f, ctrl | alt, plain, PageCommand::none},
        KeyCase{GDK_KEY_Escape, 0, find_open, PageCommand::close_find},
        KeyCase{GDK_KEY_Escape, 0, plain, PageCommand::none},  // the page's own Esc
        KeyCase{GDK_KEY_p, ctrl, plain, PageCommand::print}, KeyCase{GDK_KEY_F5, 0, plain, PageCommand::reload},
        KeyCase{GDK_KEY_r, ctrl, plain, PageCommand::reload}, KeyCase{GDK_KEY_R, ctrl | shift, plain, PageCommand::none},
        KeyCase{GDK_KEY_F5, ctrl, plain, PageCommand::none}, KeyCase{GDK_KEY_Left, alt, plain, PageCommand::back},
        KeyCase{GDK_KEY_Right, alt, plain, PageCommand::forward}, KeyCase{GDK_KEY_Back, 0, plain, PageCommand::back},
        KeyCase{GDK_KEY_Left, 0, plain, PageCommand::none},  // the page's caret and scrolling
        // Plus is Shift+= on most layouts; Shift does not matter to the zoom keys.
        KeyCase{GDK_KEY_plus, ctrl | shift, plain, PageCommand::zoom_in},
        KeyCase{GDK_KEY_equal, ctrl, plain, PageCommand::zoom_in},
        KeyCase{GDK_KEY_KP_Add, ctrl, plain, PageCommand::zoom_in},
        KeyCase{GDK_KEY_plus, 0, plain, PageCommand::none}, KeyCase{GDK_KEY_minus, ctrl, plain, PageCommand::zoom_out},
        KeyCase{GDK_KEY_KP_Subtract, ctrl, plain, PageCommand::zoom_out},
        KeyCase{GDK_KEY_0, ctrl, plain, PageCommand::zoom_reset},
        KeyCase{GDK_KEY_KP_0, ctrl, plain, PageCommand::zoom_reset},
        KeyCase{GDK_KEY_F12, 0, plain, PageCommand::none}, KeyCase{GDK_KEY_F12, 0, devtools, PageCommand::inspect},
        KeyCase{GDK_KEY_I, ctrl | shift, devtools, PageCommand::inspect},
        KeyCase{GDK_KEY_I, ctrl | shift, plain, PageCommand::none}));

}  // namespace
}  // namespace malvek::platform::linux_desktop
