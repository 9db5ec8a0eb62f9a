// What the main window tells the stand-in WebView2 runtime about developer tools, and what its
// event handlers leave for the loop rather than doing inside the runtime's call.
#include <gtest/gtest.h>
#include <windows.h>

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
        auto error = with_window(runtime, options_with(nullptr), [](App&) {});
        skip_if_no_desktop(error);
        ASSERT_FALSE(error) << what << ": " << *error;
        auto& settings = runtime.controller.webview.settings;
        // The context menu's "Inspect" goes with the tools; the menu itself stays.
        EXPECT_EQ(settings.dev_tools, std::optional<BOOL>(c.expected)) << what;
        EXPECT_EQ(settings.shortcuts.accelerator_keys, std::optional<BOOL>(c.expected)) << what;
        EXPECT_EQ(settings.context_menus, std::nullopt) << what;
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

struct NavigationArgs {
    ICoreWebView2NavigationStartingEventArgs iface{&table()};
    ULONG refs = 1;
    std::wstring uri;
    std::optional<BOOL> cancel;
    static const ICoreWebView2NavigationStartingEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2NavigationStartingEventArgs::Vtbl v{};
            set_unknown<NavigationArgs>(v);
            v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* i, LPWSTR* out) -> HRESULT {
                const auto& uri = self_of<NavigationArgs>(i)->uri;
                *out = static_cast<LPWSTR>(CoTaskMemAlloc((uri.size() + 1) * sizeof(wchar_t)));
                wcscpy(*out, uri.c_str());
                return S_OK;
            };
            v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* i, BOOL cancel) -> HRESULT {
                self_of<NavigationArgs>(i)->cancel = cancel;
                return S_OK;
            };
            v.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs*, BOOL* out) -> HRESULT {
                *out = TRUE;  // a click
                return S_OK;
            };
            v.get_IsRedirected = [](ICoreWebView2NavigationStartingEventArgs*, BOOL* out) -> HRESULT {
                *out = FALSE;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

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
        NavigationArgs args;
        args.uri = L"https://example.com/";
        auto* handler = runtime.controller.webview.navigation_starting;
        handler->vtbl->Invoke(handler, &runtime.controller.webview.iface, &args.iface);
        ran_before_handler_returned = deferred_ran;
        cancelled = args.cancel;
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

struct NewWindowArgs {
    ICoreWebView2NewWindowRequestedEventArgs iface{&table()};
    ULONG refs = 1;
    std::wstring uri;
    std::optional<BOOL> handled;
    static const ICoreWebView2NewWindowRequestedEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2NewWindowRequestedEventArgs::Vtbl v{};
            set_unknown<NewWindowArgs>(v);
            v.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* i, LPWSTR* out) -> HRESULT {
                const auto& uri = self_of<NewWindowArgs>(i)->uri;
                *out = static_cast<LPWSTR>(CoTaskMemAlloc((uri.size() + 1) * sizeof(wchar_t)));
                wcscpy(*out, uri.c_str());
                return S_OK;
            };
            v.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* i, BOOL handled) -> HRESULT {
                self_of<NewWindowArgs>(i)->handled = handled;
                return S_OK;
            };
            v.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs*, BOOL* out) -> HRESULT {
                *out = TRUE;  // a click
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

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
        NewWindowArgs args;
        args.uri = L"https://example.com/new";
        auto* handler = runtime.controller.webview.new_window;
        handler->vtbl->Invoke(handler, &runtime.controller.webview.iface, &args.iface);
        handled = args.handled;
    });
    skip_if_no_desktop(error);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(asked, "https://example.com/new");
    EXPECT_EQ(opened_inside, std::optional<bool>(true)) << "the opener ran inside the handler";
    EXPECT_EQ(handled, std::optional<BOOL>(TRUE)) << "no window may open";
}

}  // namespace
