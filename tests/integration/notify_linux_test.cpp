// Desktop notifications through the session's notification service: the texts, no icon, no
// actions, the hint that keeps the service silent; and an error when there is no service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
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

// Asked of the bus itself, so that asking starts no service by bus activation.
bool service_on_bus() {
    return capture("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                   "org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null")
               .find("true") != std::string::npos;
}

std::string service_capabilities() {
    return capture("gdbus call --session --dest org.freedesktop.Notifications --object-path "
                   "/org/freedesktop/Notifications --method org.freedesktop.Notifications.GetCapabilities 2>/dev/null");
}

// The session's notification service reads bodies as plain text; this puts in its place one
// that reads them as markup, as the usual desktops' services do. The session's stop ends it.
bool serve_notifications_with_markup(const DesktopSession& session) {
    auto pid_file = session.dir() / "pids" / "dunst.pid";
    (void)std::system(("kill $(cat '" + pid_file.string() + "')").c_str());
    for (int i = 0; i < 100 && service_on_bus(); ++i) std::this_thread::sleep_for(50ms);
    auto config = session.dir() / "dunstrc-markup";
    std::ofstream(config) << "[global]\n    markup = full\n";
    std::string pid = capture("dunst -config '" + config.string() + "' >/dev/null 2>&1 & echo $!");
    std::ofstream(pid_file) << pid;
    for (int i = 0; i < 100 && !service_on_bus(); ++i) std::this_thread::sleep_for(50ms);
    return service_capabilities().find("'body-markup'") != std::string::npos;
}

// Shows one notification in a fresh desktop session and returns the Notify call as the bus
// carried it, one argument line per entry.
struct NotifyCall {
    std::string text;                // the monitor's record from the call on
    std::vector<std::string> lines;  // its lines, leading spaces removed
};

NotifyCall show_and_watch(std::string_view title, std::string_view body, bool markup_service = false) {
    DesktopSession session;
    EXPECT_TRUE(session.ok()) << session.error();
    if (markup_service) EXPECT_TRUE(serve_notifications_with_markup(session));
    std::string log = (session.dir() / "bus.log").string();
    std::string monitor = "dbus-monitor --session \"interface='org.freedesktop.Notifications',member='Notify'\" >'" +
                          log + "' 2>/dev/null & echo $!";
    std::string monitor_pid = capture(monitor);
    std::this_thread::sleep_for(500ms);  // the monitor is on the bus before the call

    off_the_main_thread([&](App& app) {
        auto shown = show_notification(app, title, body);
        EXPECT_TRUE(shown) << shown.error().text;
    });
    std::this_thread::sleep_for(500ms);
    (void)std::system(("kill " + monitor_pid).c_str());

    std::string text = capture("cat '" + log + "'");
    auto call = text.find("member=Notify");
    if (call == std::string::npos) return {text, {}};
    NotifyCall result{text.substr(call), {}};
    std::istringstream in(result.text);
    for (std::string line; std::getline(in, line);)
        result.lines.push_back(line.substr(std::min(line.find_first_not_of(' '), line.size())));
    return result;
}

}  // namespace

TEST(LinuxNotify, ShowsTitleAndBodySilentlyWithoutIconOrActions) {
    NotifyCall call = show_and_watch("МАЛВЕК", "Проблемы: a.example, b.example");
    const auto& lines = call.lines;
    // Notify(app_name, replaces_id, icon, summary, body, actions, hints, timeout)
    ASSERT_GE(lines.size(), 8u) << call.text;
    EXPECT_EQ(lines[1], "string \"МАЛВЕК\"");  // app name
    EXPECT_EQ(lines[3], "string \"\"");        // no icon
    EXPECT_EQ(lines[4], "string \"МАЛВЕК\"");  // summary
    EXPECT_EQ(lines[5], "string \"Проблемы: a.example, b.example\"");
    EXPECT_EQ(lines[6], "array [");  // no actions
    EXPECT_EQ(lines[7], "]");
    auto hint = call.text.find("string \"suppress-sound\"");
    ASSERT_NE(hint, std::string::npos) << call.text;
    EXPECT_NE(call.text.find("boolean true", hint), std::string::npos) << call.text;
    // Exactly one notification.
    EXPECT_EQ(call.text.find("member=Notify", 1), std::string::npos) << call.text;
}

// A service that reads bodies as markup gets the server's texts escaped, so they show as written
// and add no markup of their own; one that reads plain text gets them as they are. The summary is
// plain text in the protocol.
TEST(LinuxNotify, TheServersTextsReachAMarkupServiceEscaped) {
    const std::string body = "Проблемы: a&b.example, <b>x</b>.example, it's";
    NotifyCall call = show_and_watch("МАЛВЕК", body, /*markup_service=*/true);
    ASSERT_GE(call.lines.size(), 6u) << call.text;
    EXPECT_EQ(call.lines[4], "string \"МАЛВЕК\"");
    EXPECT_EQ(call.lines[5], "string \"Проблемы: a&amp;b.example, &lt;b&gt;x&lt;/b&gt;.example, it&apos;s\"");
}

TEST(LinuxNotify, TheServersTextsReachAPlainTextServiceAsTheyAre) {
    NotifyCall call = show_and_watch("МАЛВЕК", "Проблемы: a&b.example, <b>x</b>.example");
    ASSERT_GE(call.lines.size(), 6u) << call.text;
    EXPECT_EQ(call.lines[5], "string \"Проблемы: a&b.example, <b>x</b>.example\"");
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

// A notification with a click action offers the service its default action; the service's
// report of a click (dunst's own "action" command stands in for the user) runs the action on
// the main thread, once.
TEST(LinuxNotify, AClickOnTheNotificationRunsItsActionOnTheMainThread) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    std::string log = (session.dir() / "bus.log").string();
    std::string monitor_pid = capture("dbus-monitor --session \"interface='org.freedesktop.Notifications',member='Notify'\" >'" +
                                      log + "' 2>/dev/null & echo $!");
    std::this_thread::sleep_for(500ms);

    std::atomic<int> clicks = 0;
    bool on_main_thread = false;
    std::promise<void> clicked;
    std::thread clicker;
    int status = run_app(
        [&](App& app) {
            const auto main_thread = std::this_thread::get_id();
            clicker = std::thread([&app, &clicks, &on_main_thread, &clicked, main_thread] {
                auto shown = show_notification(app, "МАЛВЕК", "Проблемы: a.example", [&, main_thread] {
                    on_main_thread = std::this_thread::get_id() == main_thread;
                    if (++clicks == 1) {
                        clicked.set_value();
                        app.request_exit(0);
                    }
                });
                EXPECT_TRUE(shown) << shown.error().text;
                std::this_thread::sleep_for(300ms);  // the service has drawn it
                EXPECT_EQ(std::system("dunstctl action 0"), 0);
                if (clicked.get_future().wait_for(10s) != std::future_status::ready) app.request_exit(1);
            });
        },
        [](App&, RunEvent) {});
    clicker.join();
    (void)std::system(("kill " + monitor_pid).c_str());
    EXPECT_EQ(status, 0) << "the click never ran the action";
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(on_main_thread);
    std::string text = capture("cat '" + log + "'");
    EXPECT_NE(text.find("string \"default\""), std::string::npos) << text;
}
