// Desktop notifications through the session's notification service: the texts, no icon, no
// actions, the hint that keeps the service silent; and an error when there is no service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>
#include <thread>

#include "integration/linux_shell_command.hpp"
#include "support/desktop_session.hpp"
#include "platform/app.hpp"
#include "platform/notify.hpp"

using namespace std::chrono_literals;
using namespace malvek::platform;
using malvek::testing::DesktopSession;
using malvek::testing::capture;

namespace {

// Runs `body` on a thread of its own while the application's main loop runs, as the poller does.
template <class Body>
void off_the_main_thread(Body body) {
    run_app(
        [&](App& app) {
            std::thread([&app, &body] {
                body(app);
                app.request_exit(0);
            }).detach();
        },
        [](App&, RunEvent) {});
}

}  // namespace

TEST(LinuxNotify, ShowsTitleAndBodySilentlyWithoutIconOrActions) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    std::string log = (session.dir() / "bus.log").string();
    std::string monitor = "dbus-monitor --session \"interface='org.freedesktop.Notifications',member='Notify'\" >'" +
                          log + "' 2>/dev/null & echo $!";
    std::string monitor_pid = capture(monitor);
    std::this_thread::sleep_for(500ms);  // the monitor is on the bus before the call

    off_the_main_thread([](App& app) {
        auto shown = show_notification(app, "МАЛВЕК", "Проблемы: a.example, b.example");
        EXPECT_TRUE(shown) << shown.error().text;
    });
    std::this_thread::sleep_for(500ms);
    (void)std::system(("kill " + monitor_pid).c_str());

    std::string text = capture("cat '" + log + "'");
    // Notify(app_name, replaces_id, icon, summary, body, actions, hints, timeout)
    auto call = text.find("member=Notify");
    ASSERT_NE(call, std::string::npos) << text;
    std::string args = text.substr(call);
    std::vector<std::string> lines;
    std::istringstream in(args);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(std::min(line.find_first_not_of(' '), line.size())));
    ASSERT_GE(lines.size(), 8u) << args;
    EXPECT_EQ(lines[1], "string \"МАЛВЕК\"");  // app name
    EXPECT_EQ(lines[3], "string \"\"");        // no icon
    EXPECT_EQ(lines[4], "string \"МАЛВЕК\"");  // summary
    EXPECT_EQ(lines[5], "string \"Проблемы: a.example, b.example\"");
    EXPECT_EQ(lines[6], "array [");  // no actions
    EXPECT_EQ(lines[7], "]");
    auto hint = args.find("string \"suppress-sound\"");
    ASSERT_NE(hint, std::string::npos) << args;
    EXPECT_NE(args.find("boolean true", hint), std::string::npos) << args;
    // Exactly one notification.
    EXPECT_EQ(args.find("member=Notify", 1), std::string::npos) << args;
}

TEST(LinuxNotify, WithoutANotificationServiceShowingFails) {
    std::filesystem::path nowhere = std::filesystem::path(MALVEK_BINARY_DIR) / "no-session-bus";
    DesktopSession session; // a display for the main loop
    ASSERT_TRUE(session.ok()) << session.error();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + nowhere.string()).c_str(), 1);
    off_the_main_thread([](App& app) {
        auto shown = show_notification(app, "МАЛВЕК", "текст");
        ASSERT_FALSE(shown);
        EXPECT_FALSE(shown.error().text.empty());
    });
}
