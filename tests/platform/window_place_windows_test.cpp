// The Windows window's place over the stand-in WebView2 runtime: created at the kept place (its
// normal rectangle, maximised at the first show when it was), and the place told at the close.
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

using namespace malvek::platform;
using namespace malvek::testing::webview2;

// Runs the round twice, unmaximised then maximised, with the same kept rectangle. On the path
// where the window is made, nothing calls request_exit: destroying the window is what lets run_app
// return, and the checks come after that.
TEST(WindowPlaceWindows, OpensAtTheKeptPlaceAndTellsItAtTheClose) {
    if (!malvek::testing::desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    for (bool maximized : {false, true}) {
        FakeRuntime runtime;
        std::optional<std::string> error;
        std::optional<RECT> normal;
        bool zoomed = false;
        std::optional<WindowPlace> told;
        const WindowPlace kept{.x = 50, .y = 60, .width = 500, .height = 400, .maximized = maximized};
        run_app(
            [&](App& app) {
                WindowOptions options = malvek::testing::main_options(true);
                options.place = kept;
                options.place_changed = [&](const WindowPlace& place) { told = place; };
                auto window = create_window_with(app, std::move(options), runtime.starter());
                if (!window) {
                    error = window.error().text;
                    return app.request_exit(1);
                }
                HWND hwnd = malvek::testing::own_shell_window();
                // Posted so that it runs from the loop, after this start callback has returned.
                // hwnd is copied because it is local to the callback; what is taken by reference
                // lives in the test body, which outlasts run_app.
                app.post([&, hwnd] {
                    WINDOWPLACEMENT placement{};
                    placement.length = sizeof placement;
                    // rcNormalPosition is the restored rectangle even while the window is
                    // maximised, so both rounds can expect the same one: 50, 60, 550, 460.
                    if (GetWindowPlacement(hwnd, &placement)) normal = placement.rcNormalPosition;
                    zoomed = IsZoomed(hwnd) != FALSE;
                    // Forgets any place told while the window was opening, so that only one told
                    // from the destroying onwards can satisfy the last check.
                    told.reset();
                    DestroyWindow(hwnd);
                });
            },
            [](App&, RunEvent) {});
        if (error && error->starts_with("cannot create the window")) GTEST_SKIP() << *error;
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(normal);
        EXPECT_EQ(normal->left, 50);
        EXPECT_EQ(normal->top, 60);
        EXPECT_EQ(normal->right - normal->left, 500);
        EXPECT_EQ(normal->bottom - normal->top, 400);
        EXPECT_EQ(zoomed, maximized);
        EXPECT_EQ(told, kept) << "the place was not told at the close";
    }
}

}  // namespace
