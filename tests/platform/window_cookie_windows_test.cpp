// The launch cookie on Windows: handed to the stand-in runtime's cookie manager with its
// attributes before the webview's first navigation; a runtime without a cookie manager still
// gives a window that loads its page.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/window.hpp"
#include "platform/windows/webview_window.hpp"
#include "support/standin_webview2.hpp"
#include "support/windows_desktop.hpp"

namespace {

using malvek::testing::desktop_available;
using namespace malvek::platform;
using namespace malvek::testing::webview2;

// Sets the cookie, creates the window on `runtime` inside a running app, and ends the app. The
// error, if creation failed.
std::optional<std::string> window_with_cookie(FakeRuntime& runtime) {
    std::optional<std::string> error;
    run_app(
        [&](App& app) {
            set_session_cookie(app, {.host = "127.0.0.1", .name = "malvek_launch", .value = "secret-of-this-launch"});
            auto window = create_window_with(app, malvek::testing::main_options(false), runtime.starter());
            if (!window) error = window.error().text;
            app.post([&app] { app.request_exit(0); });
        },
        [](App&, RunEvent) {});
    return error;
}

TEST(WindowCookie, TheLaunchCookieIsTheCookieManagersBeforeTheFirstNavigation) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    auto error = window_with_cookie(runtime);
    ASSERT_FALSE(error) << *error;
    const auto& webview = runtime.controller.webview;
    ASSERT_EQ(webview.webview_2.cookies.added.size(), 1u);
    const auto& added = webview.webview_2.cookies.added[0];
    EXPECT_EQ(added.cookie.name, L"malvek_launch");
    EXPECT_EQ(added.cookie.value, L"secret-of-this-launch");
    EXPECT_EQ(added.cookie.domain, L"127.0.0.1") << "host-only: no leading dot";
    EXPECT_EQ(added.cookie.path, L"/");
    EXPECT_EQ(added.cookie.http_only, std::optional<BOOL>(TRUE));
    EXPECT_EQ(added.cookie.same_site, std::optional<CookieSameSite>(cookie_same_site_strict));
    EXPECT_EQ(added.navigations_before, 0u) << "the first page loaded before the cookie was there";
    ASSERT_FALSE(webview.navigations.empty());
    EXPECT_EQ(webview.navigations[0], L"http://127.0.0.1:8123/");
}

TEST(WindowCookie, ARuntimeWithoutACookieManagerStillLoadsThePage) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    runtime.controller.webview.has_webview_2 = false;
    auto error = window_with_cookie(runtime);
    ASSERT_FALSE(error) << *error;
    EXPECT_TRUE(runtime.controller.webview.webview_2.cookies.added.empty());
    ASSERT_FALSE(runtime.controller.webview.navigations.empty());
}

}  // namespace
