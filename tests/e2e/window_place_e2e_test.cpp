// The window comes back where the person left it: size and position kept in the data folder at
// each move and at the close, given back at the next start (also to a window started hidden and
// shown later), and the default place when the kept one lies on no monitor there is now.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e_support.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

const std::string title = "МАЛВЕК";

class WindowPlace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        exe = make_standin_install(work / "install");
    }

    // Starts a shell and waits for its one window.
    std::unique_ptr<ShellProcess> start(const std::vector<std::string>& args = {}) {
        auto shell = std::make_unique<ShellProcess>(exe, args, std::map<std::string, std::string>{},
                                                    work / ("shell-" + std::to_string(++runs)));
        if (args.empty()) {
            EXPECT_TRUE(wait_until([&] { return !(windows = visible_windows(title)).empty(); }, 30s))
                << shell->stderr_text();
        }
        return shell;
    }
    void close(ShellProcess& shell) {
        ASSERT_FALSE(windows.empty());
        ASSERT_TRUE(request_window_close(windows[0]));
        ASSERT_EQ(shell.wait_exit(30s).value_or(-1), 0) << shell.stderr_text();
        ASSERT_TRUE(wait_until([&] { return visible_windows(title).empty(); }, 10s));
    }
    std::optional<Geometry> geometry() { return windows.empty() ? std::nullopt : window_geometry(windows[0]); }

    testing::DesktopSession session;
    const fs::path work = session.dir() / "work";
    const fs::path place_file = fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop" / "window-place";
    fs::path exe;
    std::vector<unsigned long> windows;
    int runs = 0;
};

bool same(const std::optional<Geometry>& got, const Geometry& want) {
    return got && got->x == want.x && got->y == want.y && got->width == want.width && got->height == want.height;
}

TEST_F(WindowPlace, ComesBackWhereItWasLeftOnAMonitorThatIsThere) {
    auto first = start();
    const auto initial = geometry();
    ASSERT_TRUE(initial);
    const std::string id = std::to_string(windows[0]);
    ASSERT_EQ(run_command("xdotool windowmove " + id + " 200 150 windowsize " + id + " 1000 700 2>&1").status, 0);
    EXPECT_TRUE(wait_until([&] { return read_file(place_file) == "200 150 1000 700 0\n"; }, 10s))
        << "kept: " << read_file(place_file);
    close(*first);

    auto second = start();
    EXPECT_TRUE(wait_until([&] { return same(geometry(), {200, 150, 1000, 700}); }, 5s))
        << geometry()->x << "," << geometry()->y << " " << geometry()->width << "x" << geometry()->height;
    close(*second);

    // A place on a monitor that is gone: the default place.
    std::ofstream(place_file) << "4000 100 800 600 0\n";
    auto third = start();
    EXPECT_TRUE(same(geometry(), *initial));
    close(*third);

    // Started hidden, the window takes the kept place when it is first shown.
    std::ofstream(place_file) << "300 200 900 600 0\n";
    auto hidden = start({"--hidden"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop" /
                                                   "server.port"); },
                           20s));
    auto shower = std::make_unique<ShellProcess>(exe, std::vector<std::string>{}, std::map<std::string, std::string>{},
                                                 work / "shower");
    ASSERT_EQ(shower->wait_exit(10s).value_or(-1), 0) << shower->stderr_text();
    ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows(title)).empty(); }, 20s)) << hidden->stderr_text();
    EXPECT_TRUE(wait_until([&] { return same(geometry(), {300, 200, 900, 600}); }, 5s));
    close(*hidden);
}

}  // namespace
}  // namespace malvek::e2e
