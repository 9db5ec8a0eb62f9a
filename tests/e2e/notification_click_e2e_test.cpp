// A click on the shell's notification shows and raises its main window: the shell starts hidden
// on the demo server, its first poll announces a release, and the notification service reports
// a click on it (dunst's own "action" command stands in for the user).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

TEST(NotificationClick, ShowsTheHiddenMainWindow) {
    testing::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    const fs::path work = session.dir() / "work";
    const fs::path data_dir = fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop";
    fs::create_directories(data_dir / "storage");
    std::ofstream(data_dir / "storage" / "demo-state.json")
        << nlohmann::json{{"has_problems", false}, {"release", {{"target", "linux-test"}, {"version", "0.9.0"}}}}.dump();

    ShellProcess shell(shell_executable(), {"--hidden"}, {}, work);
    auto displayed = [] {
        auto out = run_command("dunstctl count displayed 2>/dev/null").output;
        return std::atoi(out.c_str());
    };
    ASSERT_TRUE(wait_until([&] { return displayed() >= 1; }, 40s)) << shell.stderr_text();
    EXPECT_TRUE(visible_windows("МАЛВЕК").empty()) << "started hidden";

    ASSERT_EQ(run_command("dunstctl action 0 2>&1").status, 0);
    EXPECT_TRUE(wait_until([&] { return !visible_windows("МАЛВЕК").empty(); }, 10s)) << "the click showed no window";

    auto windows = visible_windows("МАЛВЕК");
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(request_window_close(windows[0]));
    auto status = shell.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << shell.stderr_text();
}

}  // namespace
}  // namespace malvek::e2e
