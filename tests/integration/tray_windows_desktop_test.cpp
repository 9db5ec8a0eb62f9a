// The tray icon in a real notification area (the test session's tray host, through Wine): its
// pixels and their swap, the menu that a click opens, the commands that reach the handler, the
// re-add after a taskbar restart, and the balloon. The main thread's side only: the way other
// threads reach it is tested with the application's loop in windows_tray_app_test.cpp.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/popup_menu.hpp"
#include "platform/windows/small_icon.hpp"
#include "platform/windows/tray_window.hpp"
#include "windows_tray_probe.hpp"

namespace malvek::platform::win {
namespace {

using namespace std::chrono_literals;

const std::vector<MenuItem> shell_items = {
    {.id = "open", .text = "Открыть окно", .checked = std::nullopt},
    {.id = "toggle_autostart", .text = "Запускать при входе в систему", .checked = true},
    {.id = "quit", .text = "Выход", .checked = std::nullopt},
};

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = PopupMenu::create(shell_items);
        ASSERT_TRUE(created) << created.error().text;
        menu_ = *created;
    }

    std::shared_ptr<TrayWindow> make_tray(const RgbaImage& image) {
        auto icon = create_small_icon(image);
        EXPECT_TRUE(icon) << icon.error().text;
        if (!icon) return nullptr;
        auto tray = TrayWindow::create(*icon, menu_, [this](std::string_view id) { chosen_.emplace_back(id); });
        EXPECT_TRUE(tray) << tray.error().text;
        return tray ? *tray : nullptr;
    }

    bool icon_is_present(HWND window) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = TrayWindow::icon_id;
        data.uFlags = 0;
        return Shell_NotifyIconW(NIM_MODIFY, &data);
    }

    std::shared_ptr<PopupMenu> menu_;
    std::vector<std::string> chosen_;
};

TEST_F(TrayTest, ShowsItsImageAndThenTheNextOne) {
    const COLORREF first = RGB(200, 30, 90), second = RGB(20, 160, 220);
    auto tray = make_tray(solid(200, 30, 90));
    ASSERT_TRUE(tray);
    EXPECT_TRUE(pump_until([&] { return tray_shows(first); }, 5s)) << "no tray icon shows the first image";

    auto icon = create_small_icon(solid(20, 160, 220));
    ASSERT_TRUE(icon) << icon.error().text;
    auto replaced = tray->replace_icon(*icon);
    ASSERT_TRUE(replaced) << replaced.error().text;
    EXPECT_TRUE(pump_until([&] { return tray_shows(second) && !tray_shows(first); }, 5s))
        << "the tray icon did not change to the second image";
}

TEST_F(TrayTest, TaskbarRestartAddsTheIconAgain) {
    auto tray = make_tray(solid(250, 200, 0));
    ASSERT_TRUE(tray);
    ASSERT_TRUE(icon_is_present(tray->window()));

    // What a restarting taskbar does: forget every icon, then announce itself.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray->window();
    data.uID = TrayWindow::icon_id;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(icon_is_present(tray->window()));
    SendMessageW(tray->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_is_present(tray->window()));
    EXPECT_TRUE(pump_until([&] { return tray_shows(RGB(250, 200, 0)); }, 5s)) << "the re-added icon shows no image";
}

// What a click does, seen from inside the menu loop: a timer on this thread fires while the
// menu tracks (or, if none opened, in the test's own loop), notes the open menu, and acts on it.
struct MenuProbe {
    HMENU expected = nullptr;
    bool fired = false;
    bool ours_open = false;
    std::vector<WPARAM> keys;  // keys pressed in the open menu; none closes it
};
MenuProbe* probe = nullptr;

HWND open_menu_window() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM out) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (std::wstring_view(name) == L"#32768" && IsWindowVisible(window)) {
                *reinterpret_cast<HWND*>(out) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

void CALLBACK probe_menu(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    probe->fired = true;
    HWND menu_window = open_menu_window();
    if (!menu_window) return;
    probe->ours_open = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0)) == probe->expected;
    if (probe->keys.empty()) {
        EndMenu();
        return;
    }
    for (WPARAM key : probe->keys) {
        PostMessageW(menu_window, WM_KEYDOWN, key, 1);
        PostMessageW(menu_window, WM_KEYUP, key, 0xC0000001);
    }
}

MenuProbe click(HWND tray_window, HMENU menu, WORD event, std::vector<WPARAM> keys = {}) {
    MenuProbe result{.expected = menu, .keys = std::move(keys)};
    probe = &result;
    // NOTIFYICON_VERSION_4: the event and icon id in lParam, the anchor point in wParam.
    PostMessageW(tray_window, TrayWindow::callback_message, MAKEWPARAM(1800, 40), MAKELPARAM(event, TrayWindow::icon_id));
    SetTimer(nullptr, 0, 400, probe_menu);
    pump_until([&] { return result.fired && !open_menu_window(); }, 5s);
    pump_until([] { return false; }, 100ms);  // the WM_COMMAND a choice posts
    probe = nullptr;
    return result;
}

TEST_F(TrayTest, LeftAndRightButtonUpOpenTheMenuOtherEventsDoNot) {
    auto tray = make_tray(solid(0, 120, 0));
    ASSERT_TRUE(tray);
    struct Case {
        const char* what;
        WORD event;
        bool opens;
    };
    const Case cases[] = {
        {"left button up", WM_LBUTTONUP, true},
        {"right button up", WM_RBUTTONUP, true},
        {"left button down", WM_LBUTTONDOWN, false},
        {"mouse move", WM_MOUSEMOVE, false},
        // Version 4 follows a right click with WM_CONTEXTMENU and a left one with NIN_SELECT:
        // reacting to those as well would open the menu twice.
        {"context menu after a right click", WM_CONTEXTMENU, false},
        {"select after a left click", NIN_SELECT, false},
    };
    for (const Case& c : cases) {
        MenuProbe seen = click(tray->window(), menu_->handle(), c.event);
        ASSERT_TRUE(seen.fired) << c.what;
        EXPECT_EQ(seen.ours_open, c.opens) << c.what;
    }
    EXPECT_TRUE(chosen_.empty()) << "closing the menu chose " << chosen_.front();
}

TEST_F(TrayTest, ChoosingAnItemInTheOpenMenuReachesTheHandlerWithItsId) {
    auto tray = make_tray(solid(120, 0, 120));
    ASSERT_TRUE(tray);
    for (std::size_t position = 0; position < shell_items.size(); ++position) {
        chosen_.clear();
        // Home first: the pointer, which other tests on this display move, may already have
        // selected an item under it.
        std::vector<WPARAM> keys{VK_HOME};
        keys.insert(keys.end(), position, VK_DOWN);
        keys.push_back(VK_RETURN);
        MenuProbe seen = click(tray->window(), menu_->handle(), WM_RBUTTONUP, keys);
        ASSERT_TRUE(seen.ours_open) << "position " << position;
        EXPECT_EQ(chosen_, std::vector<std::string>{shell_items[position].id}) << "position " << position;
    }
}

TEST_F(TrayTest, OnlyTheMenusOwnCommandsReachTheHandler) {
    auto tray = make_tray(solid(60, 60, 200));
    ASSERT_TRUE(tray);
    struct Case {
        const char* what;
        WPARAM wparam;
        LPARAM lparam;
        std::vector<std::string> expected;
    };
    const UINT quit = *menu_->command_of("quit");
    const Case cases[] = {
        {"the quit item's command", MAKEWPARAM(quit, 0), 0, {"quit"}},
        {"a command id the menu does not have", MAKEWPARAM(quit + 40, 0), 0, {}},
        {"command id zero", MAKEWPARAM(0, 0), 0, {}},
        {"an accelerator's command", MAKEWPARAM(quit, 1), 0, {}},
        {"a control's notification", MAKEWPARAM(quit, BN_CLICKED), LPARAM(tray->window()), {}},
    };
    for (const Case& c : cases) {
        chosen_.clear();
        SendMessageW(tray->window(), WM_COMMAND, c.wparam, c.lparam);
        EXPECT_EQ(chosen_, c.expected) << c.what;
    }
}

TEST_F(TrayTest, MenuHoldsTheItemsInOrderWithTheirMarks) {
    auto made = PopupMenu::create({
        {.id = "a", .text = "Сохранить & выйти", .checked = std::nullopt},
        {.id = "b", .text = "Ticked", .checked = true},
        {.id = "c", .text = "Unticked", .checked = false},
    });
    ASSERT_TRUE(made) << made.error().text;
    HMENU menu = (*made)->handle();
    ASSERT_EQ(GetMenuItemCount(menu), 3);
    auto state = [&](const char* id) { return GetMenuState(menu, *(*made)->command_of(id), MF_BYCOMMAND); };
    wchar_t text[128] = {};
    GetMenuStringW(menu, 0, text, 128, MF_BYPOSITION);
    // Doubled: shown as one literal "&", not as a mnemonic.
    EXPECT_EQ(std::wstring(text), L"\x0421\x043E\x0445\x0440\x0430\x043D\x0438\x0442\x044C && \x0432\x044B\x0439\x0442\x0438");
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_FALSE(state(id) & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP)) << id;
    }
    EXPECT_FALSE(state("a") & MF_CHECKED);
    EXPECT_TRUE(state("b") & MF_CHECKED);
    EXPECT_FALSE(state("c") & MF_CHECKED);

    ASSERT_TRUE((*made)->set_checked("b", false));
    ASSERT_TRUE((*made)->set_checked("c", true));
    EXPECT_FALSE(state("b") & MF_CHECKED);
    EXPECT_TRUE(state("c") & MF_CHECKED);
    EXPECT_FALSE((*made)->set_checked("missing", true));
}

// Hovers over this test's icon (found by its colour) and tells whether a tooltip came up.
bool hover_shows_tooltip(COLORREF colour) {
    HWND icon = nullptr;
    for (HWND window : tray_icon_windows())
        if (centre_pixel(window) == colour) icon = window;
    if (!icon) return false;
    RECT r{};
    GetWindowRect(icon, &r);
    SetCursorPos(r.left - 30, r.top + 40);
    pump_until([] { return false; }, 200ms);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    pump_until([] { return false; }, 200ms);
    SetCursorPos((r.left + r.right) / 2 + 1, (r.top + r.bottom) / 2);
    return pump_until(balloon_visible, 3s);
}

TEST_F(TrayTest, HoveringTheIconShowsNoTooltip) {
    TooltipTurn turn;
    const COLORREF colour = RGB(77, 11, 33);
    auto tray = make_tray(solid(77, 11, 33));
    ASSERT_TRUE(tray);
    ASSERT_TRUE(pump_until([&] { return tray_shows(colour); }, 5s));
    EXPECT_FALSE(hover_shows_tooltip(colour)) << "a tooltip came up";

    // The same hover over an icon that has a tip does show it: the probe above can see one.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray->window();
    data.uID = TrayWindow::icon_id;
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    wcscpy(data.szTip, L"tip");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_TRUE(hover_shows_tooltip(colour)) << "the probe cannot see tooltips";
    SetCursorPos(10, 500);  // away, so that the tooltip goes
}

TEST_F(TrayTest, BalloonIsShown) {
    TooltipTurn turn;
    auto tray = make_tray(solid(30, 30, 30));
    ASSERT_TRUE(tray);
    auto shown = tray->show_balloon("МАЛВЕК", "Проблемы: example.org, example.net");
    ASSERT_TRUE(shown) << shown.error().text;
    EXPECT_TRUE(pump_until(balloon_visible, 8s)) << "no balloon appeared";
    dismiss_balloon(tray->window(), TrayWindow::icon_id);
}

// A click on the balloon (the system tells the icon's window) runs the latest balloon's action,
// once per click; an icon event that is no balloon click runs none.
TEST_F(TrayTest, AClickOnTheBalloonRunsItsAction) {
    auto tray = make_tray(solid(40, 90, 40));
    ASSERT_TRUE(tray);
    std::vector<std::string> clicked;
    ASSERT_TRUE(tray->show_balloon("МАЛВЕК", "first", [&] { clicked.push_back("first"); }));
    ASSERT_TRUE(tray->show_balloon("МАЛВЕК", "second", [&] { clicked.push_back("second"); }));
    auto send = [&](UINT event) {
        SendMessageW(tray->window(), TrayWindow::callback_message, 0, MAKELPARAM(event, TrayWindow::icon_id));
    };
    send(NIN_BALLOONTIMEOUT);
    send(NIN_BALLOONUSERCLICK);
    send(NIN_BALLOONUSERCLICK);
    EXPECT_EQ(clicked, (std::vector<std::string>{"second", "second"}));
    dismiss_balloon(tray->window(), TrayWindow::icon_id);
}

}  // namespace
}  // namespace malvek::platform::win
