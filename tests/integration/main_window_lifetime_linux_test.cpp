// The main window's lifetime: a second launch and a notification click that arrive during the
// exit, after the window has closed (the exit's last turns of the loop run what was posted
// before), find no window and touch nothing of it. Under AddressSanitizer a pointer kept past the
// window's close shows here as a use after free.
#include <gtest/gtest.h>

#include "main/main_window.hpp"
#include "platform/app.hpp"
#include "platform/socket.hpp"
#include "platform/window.hpp"
#include "support/desktop_session.hpp"

namespace malvek {
namespace {

using malvek::testing::DesktopSession;

TEST(MainWindowLifetime, ASecondLaunchAndANotificationClickDuringTheExitFindTheWindowGone) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    auto listener = platform::listen_on_loopback();
    ASSERT_TRUE(listener);
    const std::uint16_t port = (*listener)->port();

    auto state = std::make_shared<MainWindowState>();
    bool created = false, open_at_exit = false, gone_after = true;
    int late_calls = 0;
    const int status = platform::run_app(
        [&](platform::App& app) {
            created = bool(create_main_window(app, port, false, state));
            app.post([&app] { app.request_exit(0); });
        },
        [&](platform::App& app, platform::RunEvent event) {
            if (event != platform::RunEvent::exit) return;
            open_at_exit = state->window() != nullptr;
            // Queued now, run once the windows are gone.
            app.post([&] {
                state->show_or_remember();  // a second launch asks to see the window
                ++late_calls;
            });
            app.post([&] {
                state->show_or_remember();  // a click on a notification
                state->show_server_stopped("<p>late</p>");
                ++late_calls;
                gone_after = state->window() == nullptr;
            });
        });
    EXPECT_TRUE(created);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(open_at_exit) << "the window was gone before the exit event";
    EXPECT_EQ(late_calls, 2) << "the exit's last turns did not run what was posted";
    EXPECT_TRUE(gone_after) << "the closed window was still found";
    EXPECT_FALSE(state->show_when_created) << "a window that was closed is not remembered to be shown";
}

}  // namespace
}  // namespace malvek
