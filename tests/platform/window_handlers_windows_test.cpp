// What the main window tells the stand-in WebView2 runtime about developer tools, what its event
// handlers leave for the loop rather than doing inside the runtime's call, and how its
// navigation handler tells the shell's own pages from the page's navigations.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/opener.hpp"
#include "platform/window.hpp"
#include "platform/windows/webview_handler_scope.hpp"
#include "platform/windows/webview_window.hpp"
#include "support/standin.hpp"
#include "support/standin_webview2.hpp"
#include "support/windows_desktop.hpp"

namespace {

using malvek::testing::desktop_available;
using malvek::testing::ScopedEnv;
using namespace malvek::platform;
using namespace malvek::testing::webview2;

#define skip_if_no_desktop(error)                                                              \
    if (std::optional<std::string>(error).value_or("").starts_with("cannot create the window")) \
    GTEST_SKIP() << "no desktop to make windows on: " << std::optional<std::string>(error).value_or("")

WindowOptions options_with(std::function<bool(std::string_view)> allow) {
    WindowOptions options;
    options.label = "main";
    options.title = "test";
    options.url = "http://127.0.0.1:8123/";
    options.width = 400;
    options.height = 300;
    options.visible = false;
    options.allow_navigation = std::move(allow);
    return options;
}

// Creates the window on the stand-in runtime inside a running app, runs `then` on the loop, and
// ends the app. The error, if creation failed.
std::optional<std::string> with_window(FakeRuntime& runtime, WindowOptions options, std::function<void(App&)> then) {
    std::optional<std::string> error;
    run_app(
        [&](App& app) {
            auto window = create_window_with(app, std::move(options), runtime.starter());
            if (!window) {
                error = window.error().text;
                return app.request_exit(1);
            }
            app.post([&app, then] {
                then(app);
                app.request_exit(0);
            });
        },
        [](App&, RunEvent) {});
    return error;
}

// Pumps this thread's messages (the stand-in's answers come through them) until `done`, or for
// at most `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return done();
}

// The shell's own pages come through NavigateToString, whose navigation the runtime has reported
// as about:blank, as a data: address and with no address: each passes without the rule, which is
// never asked about it. The page's own navigations, also one that comes while the shell's page is
// on its way, are judged as ever, and one whose address cannot be read is refused.
TEST(WindowOwnPages, AnOwnPagePassesWhateverAddressTheRuntimeReports) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    struct Case {
        const char* what;
        std::optional<std::wstring> reported;
    };
    const Case cases[] = {
        {"about:blank", L"about:blank"},
        {"a data: address", L"data:text/html;charset=utf-8,%3Cp%3E"},
        {"an empty address", L""},
        {"no address", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeRuntime runtime;
        FakeWebView& webview = runtime.controller.webview;
        webview.string_page_address = c.reported;
        std::vector<std::string> asked;
        auto refuse_all = [&asked](std::string_view url) {
            asked.emplace_back(url);
            return false;
        };
        std::optional<BOOL> page_meanwhile, page_after, unreadable;
        bool own_page_came = false;
        auto error = with_window(runtime, options_with(refuse_all), [&](App& app) {
            app.window("main")->show_page("<p>own</p>");
            page_meanwhile = webview.raise_navigation_starting(L"https://example.com/meanwhile");
            own_page_came = pump_until([&] { return !webview.string_page_cancels.empty(); });
            page_after = webview.raise_navigation_starting(L"http://127.0.0.1:8123/after");
            unreadable = webview.raise_navigation_starting(std::nullopt);
        });
        skip_if_no_desktop(error);
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(own_page_came) << c.what << ": NavigateToString raised no navigation";
        EXPECT_EQ(webview.strings, std::vector<std::wstring>{L"<p>own</p>"}) << c.what;
        EXPECT_EQ(webview.string_page_cancels, std::vector<std::optional<BOOL>>{std::nullopt}) << c.what;
        EXPECT_EQ(page_meanwhile, std::optional<BOOL>(TRUE)) << c.what;
        EXPECT_EQ(page_after, std::optional<BOOL>(TRUE)) << c.what;
        EXPECT_EQ(unreadable, std::optional<BOOL>(TRUE)) << c.what;
        EXPECT_EQ(asked, (std::vector<std::string>{"https://example.com/meanwhile", "http://127.0.0.1:8123/after"}))
            << c.what;
    }
}

TEST(WindowDeveloperTools, OffUnlessTheAppsDeveloperAsksForThem) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    struct Case {
        std::optional<std::string> variable;
        BOOL expected;
    };
    const Case cases[] = {{std::nullopt, FALSE}, {"1", TRUE}, {"0", FALSE}, {"", FALSE}, {"yes", FALSE}, {"11", FALSE}};
    for (const auto& c : cases) {
        std::optional<ScopedEnv> env;
        if (c.variable) env.emplace("MALVEK_DEVTOOLS", *c.variable);
        else SetEnvironmentVariableW(L"MALVEK_DEVTOOLS", nullptr);
        const std::string what = "MALVEK_DEVTOOLS=" + c.variable.value_or("(unset)");
        FakeRuntime runtime;
        std::optional<BOOL> key_f12;
        auto error = with_window(runtime, options_with(nullptr), [&](App&) { key_f12 = runtime.controller.raise_key(VK_F12); });
        skip_if_no_desktop(error);
        ASSERT_FALSE(error) << what << ": " << *error;
        auto& settings = runtime.controller.webview.settings;
        // The context menu's "Inspect" goes with the tools; the menu itself stays.
        EXPECT_EQ(settings.dev_tools, std::optional<BOOL>(c.expected)) << what;
        // The browser's keys stay on; the key event stops the tools' keys instead.
        EXPECT_EQ(settings.shortcuts.accelerator_keys, std::optional<BOOL>(TRUE)) << what;
        EXPECT_EQ(settings.context_menus, std::nullopt) << what;
        EXPECT_EQ(key_f12, c.expected ? std::nullopt : std::optional<BOOL>(TRUE)) << what << ": F12";
    }
}

// The runtime's menu less saving, printing, sharing and capturing, and "Inspect" unless the
// app's developer asked for the tools; the editing items, reload, back and forward stay.
TEST(WindowContextMenu, KeepsTheShellsItemsAndDropsWhatWouldLeaveTheRules) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    const std::vector<std::wstring> offered{L"back",   L"forward",    L"reload",      L"saveAs",
                                            L"print",  L"copy",       L"cut",         L"paste",
                                            L"selectAll", L"saveLinkAs", L"saveImageAs", L"copyLinkLocation",
                                            L"openLinkInNewWindow", L"share", L"inspectElement"};
    const std::vector<std::wstring> kept{L"back",      L"forward",          L"reload",
                                         L"copy",      L"cut",              L"paste",
                                         L"selectAll", L"copyLinkLocation", L"openLinkInNewWindow"};
    for (bool developer : {false, true}) {
        ScopedEnv env("MALVEK_DEVTOOLS", developer ? "1" : "");
        FakeRuntime runtime;
        std::vector<std::wstring> left;
        auto error = with_window(runtime, options_with(nullptr),
                                 [&](App&) { left = runtime.controller.webview.raise_context_menu(offered); });
        skip_if_no_desktop(error);
        ASSERT_FALSE(error) << *error;
        auto expected = kept;
        if (developer) expected.push_back(L"inspectElement");
        EXPECT_EQ(left, expected) << (developer ? "with the tools" : "without them");
    }
}

TEST(WindowDeveloperTools, ARuntimeWithoutTheShortcutSettingStillMakesTheWindow) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    runtime.controller.webview.settings.has_shortcut_settings = false;
    auto error = with_window(runtime, options_with(nullptr), [](App&) {});
    skip_if_no_desktop(error);
    EXPECT_FALSE(error) << *error;
    EXPECT_EQ(runtime.controller.webview.settings.dev_tools, std::optional<BOOL>(FALSE));
}

// WebView2 forbids nested message loops inside its handlers; ShellExecuteExW may run one.
TEST(WindowHandlers, TheOpenerCalledInsideANavigationHandlerRunsOnTheLoopAfterIt) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    // No program handles this scheme: opened at once it is an error, posted it answers success.
    const std::string unhandled = "malvek-test-no-such-scheme:nothing";
    std::optional<bool> opened_inside;
    bool deferred_ran = false;
    bool ran_before_handler_returned = true;
    auto allow = [&](std::string_view) {
        opened_inside = open_with_default_handler(unhandled).has_value();
        std::function<void()> probe = [&] { deferred_ran = true; };
        EXPECT_TRUE(win::WebviewHandlerScope::defer(probe));
        return false;
    };
    FakeRuntime runtime;
    std::optional<BOOL> cancelled;
    bool opened_outside = true;
    auto error = with_window(runtime, options_with(allow), [&](App& app) {
        cancelled = runtime.controller.webview.raise_navigation_starting(L"https://example.com/");
        ran_before_handler_returned = deferred_ran;
        opened_outside = open_with_default_handler(unhandled).has_value();
        std::function<void()> not_deferred = [] {};
        EXPECT_FALSE(win::WebviewHandlerScope::defer(not_deferred)) << "outside a handler nothing is deferred";
        (void)app;
    });
    skip_if_no_desktop(error);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(opened_inside, std::optional<bool>(true)) << "the opener ran inside the handler";
    EXPECT_FALSE(opened_outside) << "outside a handler the opener runs at once and reports its failure";
    EXPECT_FALSE(ran_before_handler_returned);
    EXPECT_TRUE(deferred_ran) << "the posted work never ran";
    EXPECT_EQ(cancelled, std::optional<BOOL>(TRUE));
}

TEST(WindowHandlers, TheOpenerCalledInsideANewWindowHandlerRunsOnTheLoopAfterIt) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    std::optional<bool> opened_inside;
    std::string asked;
    auto options = options_with(nullptr);
    options.new_window_requested = [&](std::string_view url) {
        asked = url;
        opened_inside = open_with_default_handler("malvek-test-no-such-scheme:nothing").has_value();
    };
    FakeRuntime runtime;
    std::optional<BOOL> handled;
    auto error = with_window(runtime, std::move(options), [&](App&) {
        handled = runtime.controller.webview.raise_new_window_requested(L"https://example.com/new", TRUE);
    });
    skip_if_no_desktop(error);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(asked, "https://example.com/new");
    EXPECT_EQ(opened_inside, std::optional<bool>(true)) << "the opener ran inside the handler";
    EXPECT_EQ(handled, std::optional<BOOL>(TRUE)) << "no window may open";
}

// The text of the shell's message box on this thread, answered with `answer` once it is up.
struct DialogAnswer {
    int answer = IDCANCEL;
    std::optional<std::wstring> text;
    void watch() {
        run_later(
            [this] {
                HWND box = malvek::testing::own_window_of_class(L"#32770");
                if (!box) return watch();
                wchar_t buffer[1024] = {};
                GetWindowTextW(GetDlgItem(box, 0xFFFF), buffer, 1024);
                text = buffer;
                PostMessageW(box, WM_COMMAND, answer, 0);
            },
            std::chrono::milliseconds(30));
    }
};

// F5 or Ctrl+R on a page that came from a form sent asks in Russian before sending it again:
// "Да" sends it again, "Нет" loads the address anew without it, "Отмена" does nothing. A page
// that came from a plain load reloads as the runtime reloads it.
TEST(WindowReload, APageFromAFormSentAsksBeforeTheFormGoesAgain) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    struct Case {
        const char* what;
        const wchar_t* method;
        int answer;
        bool asked;
        int reloads;
        std::size_t loads;  // Navigate calls, the first load included
    };
    const Case cases[] = {
        {"a plain page", L"GET", IDCANCEL, false, 0, 1},
        {"a form sent, again", L"POST", IDYES, true, 1, 1},
        {"a form sent, anew without it", L"POST", IDNO, true, 0, 2},
        {"a form sent, neither", L"POST", IDCANCEL, true, 0, 1},
    };
    for (const auto& c : cases) {
        FakeRuntime runtime;
        FakeWebView& webview = runtime.controller.webview;
        DialogAnswer dialog{.answer = c.answer};
        std::optional<BOOL> handled;
        bool marker_ran = false;
        auto error = with_window(runtime, options_with(nullptr), [&](App& app) {
            webview.raise_page_navigation(L"http://127.0.0.1:8123/import", c.method);
            dialog.watch();
            handled = runtime.controller.raise_key(VK_F5);
            // Posted after whatever the key posted: once it has run, so has the question.
            app.post([&marker_ran] { marker_ran = true; });
            pump_until([&] { return marker_ran; });
        });
        skip_if_no_desktop(error);
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(marker_ran) << c.what;
        EXPECT_EQ(handled, c.asked ? std::optional<BOOL>(TRUE) : std::nullopt) << c.what;
        EXPECT_EQ(dialog.text.has_value(), c.asked) << c.what;
        if (dialog.text) EXPECT_NE(dialog.text->find(L"форм"), std::wstring::npos) << c.what;  // "форм"
        EXPECT_EQ(webview.reloads, c.reloads) << c.what;
        EXPECT_EQ(webview.navigations.size(), c.loads) << c.what;
        if (c.loads == 2) EXPECT_EQ(webview.navigations.back(), L"http://127.0.0.1:8123/") << c.what;
    }
}

}  // namespace
