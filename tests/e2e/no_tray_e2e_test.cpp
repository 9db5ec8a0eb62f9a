// A desktop with no tray at all (no StatusNotifierItem host, no XEmbed tray manager): a shell
// started with --hidden shows its window anyway and says why on standard error; a tray that
// starts later gets the icon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_support.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// The shell's icon in a tray host: a small visible window of the shell's class.
bool tray_icon_shown() {
    auto ids = run_command("xdotool search --onlyvisible --classname '^malvek$' 2>/dev/null").output;
    std::istringstream in(ids);
    for (unsigned long id; in >> id;) {
        auto g = window_geometry(id);
        if (g && g->width <= 64 && g->height <= 64) return true;
    }
    return false;
}

bool tray_manager_present() {
    return run_command("xwininfo -root -tree 2>/dev/null").output.find("\"panel\"") != std::string::npos;
}

TEST(NoTray, HiddenIsNotObeyedAndALaterTrayGetsTheIcon) {
    testing::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    // The session's tray host goes; nothing else on this desktop shows tray icons.
    const fs::path trayer_pid = session.dir() / "pids" / "trayer.pid";
    ASSERT_EQ(std::system(("kill $(cat '" + trayer_pid.string() + "')").c_str()), 0);
    ASSERT_TRUE(wait_until([] { return !tray_manager_present(); }, 10s));

    ShellProcess shell(shell_executable(), {"--hidden"}, {}, session.dir() / "work");
    EXPECT_TRUE(wait_until([] { return !visible_windows("МАЛВЕК").empty(); }, 40s)) << shell.stderr_text();
    const std::string line = "[malvek] no system tray on this desktop: showing the window although --hidden was given\n";
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(shell.stderr_text()), 1u) << shell.stderr_text();
    EXPECT_FALSE(tray_icon_shown());

    // A tray host starts: the icon appears in it.
    const std::string trayer = "trayer --edge top --align right --widthtype request --height 32 --SetDockType true "
                               "--transparent false --tint 0x333333 >/dev/null 2>&1 & echo $! >'" +
                               trayer_pid.string() + "'";
    ASSERT_EQ(std::system(trayer.c_str()), 0);
    EXPECT_TRUE(wait_until(tray_icon_shown, 20s)) << run_command("xwininfo -root -tree").output;

    auto windows = visible_windows("МАЛВЕК");
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(request_window_close(windows[0]));
    auto status = shell.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << shell.stderr_text();
}

// With a tray, --hidden holds and nothing is said about it.
TEST(NoTray, WithATrayHiddenHolds) {
    testing::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    ShellProcess shell(shell_executable(), {"--hidden"}, {}, session.dir() / "work");
    ASSERT_TRUE(wait_until(tray_icon_shown, 40s)) << shell.stderr_text();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(visible_windows("МАЛВЕК").empty());
    EXPECT_EQ(shell.stderr_text().find("no system tray"), std::string::npos) << shell.stderr_text();
}

}  // namespace
}  // namespace malvek::e2e
