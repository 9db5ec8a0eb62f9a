// Closing the window asks the page first, over the stand-in WebView2 runtime: a close navigates
// to the closing address and leaves the window; the window goes once the page lets that
// navigation reach the shell's own origin, and stays when it never does (the person stayed).
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/window.hpp"
#include "platform/windows/webview_window.hpp"
#include "platform/windows/window_close.hpp"
#include "support/standin_webview2.hpp"
#include "support/windows_desktop.hpp"

namespace {

using namespace malvek::platform;
using namespace malvek::testing::webview2;

enum class Close { asked, close_button };

TEST(WindowClose, TheWindowGoesOnlyOnceThePageLetsItsNavigationGo) {
    if (!malvek::testing::desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    for (Close how : {Close::asked, Close::close_button}) {
        FakeRuntime runtime;
        std::optional<std::string> error;
        bool window_left_after_asking = false, gone_after_other_request = true;
        HWND window_handle = nullptr;
        const int status = run_app(
            [&](App& app) {
                WindowOptions options = malvek::testing::main_options(false);
                auto window = create_window_with(app, std::move(options), runtime.starter());
                if (!window) {
                    error = window.error().text;
                    return app.request_exit(1);
                }
                HWND hwnd = window_handle = malvek::testing::own_shell_window();
                app.post([&, hwnd, window = *window] {
                    if (how == Close::asked) window->close_asking_page();
                    else SendMessageW(hwnd, WM_CLOSE, 0, 0);
                    FakeWebView& webview = runtime.controller.webview;
                    window_left_after_asking = IsWindow(hwnd) && !webview.navigations.empty() &&
                                               webview.navigations.back() == win::closing_address();
                    // Another request is no answer.
                    let_navigation_reach_own_origin(webview, L"https://example.com/closing-window");
                    app.post([&, hwnd] {
                        gone_after_other_request = !IsWindow(hwnd);
                        let_navigation_reach_own_origin(runtime.controller.webview, win::closing_address());
                        // A window that does not go ends the test's loop after 10 s.
                        static App* running = nullptr;
                        running = &app;
                        SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) { running->request_exit(1); });
                    });
                });
            },
            [](App&, RunEvent) {});
        if (error && error->starts_with("cannot create the window")) GTEST_SKIP() << *error;
        ASSERT_FALSE(error) << *error;
        EXPECT_TRUE(window_left_after_asking) << "the window went before the page answered";
        EXPECT_FALSE(gone_after_other_request);
        EXPECT_FALSE(IsWindow(window_handle));
        EXPECT_EQ(status, 0) << "the window did not go once the page answered";
    }
}

}  // namespace
