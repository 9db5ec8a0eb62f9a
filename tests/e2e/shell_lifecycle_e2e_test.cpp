// The built shell from start to end against the stand-in server: the window it shows, the ways
// start-up fails, and the exit that leaves nothing of the server behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "assets/embedded.hpp"
#include "e2e_support.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

const std::string title = "МАЛВЕК";

class ShellLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        fs::create_directories(work);
    }

    fs::path data_dir() const { return fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop"; }

    std::vector<pid_t> server_pids() const {
        std::vector<pid_t> pids;
        for (const auto& line : read_lines(work / "server-pids")) pids.push_back(pid_t(std::atoi(line.c_str())));
        return pids;
    }

    // Looks once and does not wait, so call it after the shell has exited. The list must not be
    // empty, or the loop over it would pass without having checked a process.
    void expect_server_gone() const {
        auto pids = server_pids();
        EXPECT_FALSE(pids.empty()) << "the stand-in listed no processes";
        for (pid_t pid : pids) EXPECT_FALSE(process_alive(pid)) << "server process " << pid << " survived";
        EXPECT_FALSE(fs::exists(data_dir() / "server.port"));
        EXPECT_FALSE(fs::exists(data_dir() / "storage" / "runtime" / "server.pid"));
    }

    testing::DesktopSession session;
    // Must stay below session: members are initialised in the order of their declaration, and this
    // one calls session.dir().
    fs::path work = session.dir() / "work";
};

// Follows one normal run: window, painted page, icon, the server's files and processes, then the
// close and what is left afterwards.
TEST_F(ShellLifecycle, ShowsTheServersPageAndClosingTheWindowStopsTheServer) {
    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {}, {{"MALVEK_STANDIN_PIDS", (work / "server-pids").string()},
                                 {"MALVEK_STANDIN_MODE", "children:2"}},
                       work);

    std::vector<unsigned long> windows;
    // The assignment inside the condition keeps the window ids of the last poll for the checks
    // that follow.
    ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows(title)).empty(); }, 30s))
        << "no window titled " << title << "\n" << shell.stderr_text();
    ASSERT_EQ(windows.size(), 1u);
    auto geometry = window_geometry(windows[0]);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1340);
    EXPECT_EQ(geometry->height, 900);

    // The stand-in's page is dark text on white: a heading at the top left, white below. The
    // loading page would be light text on a near-black page.
    const fs::path shot = work / "window.png";
    std::optional<double> heading, body;
    bool painted = wait_until(
        [&] {
            // A failed screenshot counts as not painted yet, so the next poll tries again.
            if (!take_screenshot(shot)) return false;
            heading = mean_brightness(shot, {geometry->x, geometry->y, 400, 60});
            body = mean_brightness(shot, {geometry->x, geometry->y + 200, geometry->width, 600});
            // The heading's 400 x 60 area is white with some dark text, so its mean lies between
            // the two limits, while the area below is almost pure white. A dark loading page fails
            // the lower limits, and a still blank white window fails the heading's upper limit of
            // 0.99.
            return heading && body && *heading > 0.5 && *heading < 0.99 && *body > 0.99;
        },
        30s);
    ASSERT_TRUE(painted) << "screenshot " << shot << ": heading " << heading.value_or(-1) << ", body "
                         << body.value_or(-1);

    // The window icon is the embedded 16 x 16 image.
    auto icon = window_icon(windows[0]);
    auto rgba = embedded::window_icon_rgba();
    // The icon property holds width, height and then one 32-bit value per pixel: 2 + 256 = 258
    // values. This has to be an ASSERT, because the loop below indexes up to 257.
    ASSERT_EQ(icon.size(), 2u + 16 * 16) << "no 16 x 16 window icon";
    EXPECT_EQ(icon[0], 16u);
    EXPECT_EQ(icon[1], 16u);
    int differing = 0;
    for (std::size_t i = 0; i < 16 * 16; ++i) {
        const std::uint8_t* p = rgba.data() + 4 * i;
        // The embedded image stores bytes in the order R, G, B, A, and the window property packs
        // them as ARGB. Bytes 10 20 30 FF (hex) become 0xFF102030.
        std::uint32_t argb = std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        // A fully transparent pixel has no visible colour, so its alpha alone is compared;
        // otherwise all four channels must agree.
        if (p[3] == 0 ? (icon[2 + i] >> 24) != 0 : icon[2 + i] != argb) ++differing;
    }
    EXPECT_EQ(differing, 0) << "pixels of the window icon differ from the embedded image";

    // Both files have to exist now, or their absence after the exit would prove nothing.
    ASSERT_TRUE(fs::exists(data_dir() / "server.port"));
    ASSERT_TRUE(fs::exists(data_dir() / "storage" / "runtime" / "server.pid"));
    ASSERT_GE(server_pids().size(), 3u) << "the server and its two descendants";

    ASSERT_TRUE(request_window_close(windows[0]));
    auto status = shell.wait_exit(30s);
    ASSERT_TRUE(status) << "the shell did not end after its window closed";
    EXPECT_EQ(*status, 0) << shell.stderr_text();
    expect_server_gone();
    EXPECT_TRUE(visible_windows(title).empty());
}

TEST_F(ShellLifecycle, AnExitRequestStopsTheServerAndEndsWithStatusZero) {
    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {}, {{"MALVEK_STANDIN_PIDS", (work / "server-pids").string()}}, work);
    ASSERT_TRUE(wait_until([&] { return !visible_windows(title).empty(); }, 30s)) << shell.stderr_text();

    // No window is closed here: the request goes to the process, and the outcome must be the same
    // as after a close, status 0 and no trace of the server.
    shell.terminate();  // the session ending
    auto status = shell.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << shell.stderr_text();
    expect_server_gone();
}

TEST_F(ShellLifecycle, KillingTheShellFromOutsideStillEndsTheServerAndItsDescendants) {
    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {}, {{"MALVEK_STANDIN_PIDS", (work / "server-pids").string()},
                                 {"MALVEK_STANDIN_MODE", "children:2"}},
                       work);
    ASSERT_TRUE(wait_until([&] { return !visible_windows(title).empty(); }, 30s)) << shell.stderr_text();
    // The ids are taken while the shell still runs, so the checks after the kill know which
    // processes to look for.
    auto pids = server_pids();
    ASSERT_GE(pids.size(), 3u);

    shell.kill_now();
    ASSERT_TRUE(shell.wait_exit(10s));
    // The server's processes may end a little after the shell does, so they get up to 10 s. Here
    // just the processes are checked, not the port and pid files that expect_server_gone also
    // looks at.
    bool all_gone = wait_until(
        [&] { return std::none_of(pids.begin(), pids.end(), [](pid_t pid) { return process_alive(pid); }); }, 10s);
    for (pid_t pid : pids) {
        EXPECT_FALSE(process_alive(pid)) << "server process " << pid << " outlived the killed shell";
        if (!all_gone) kill(pid, SIGKILL);  // leave nothing behind for the next test
    }
}

TEST_F(ShellLifecycle, ADataDirThatCannotBeCreatedEndsStartupBeforeTheServerStarts) {
    auto exe = make_standin_install(work / "install");
    // A path below a regular file cannot be created by any user, root included, so the failure
    // does not depend on permissions.
    std::ofstream(work / "not-a-folder") << "a file where the data root's parent should be";
    ShellProcess shell(exe, {},
                       {{"XDG_DATA_HOME", (work / "not-a-folder" / "data").string()},
                        {"MALVEK_STANDIN_RECORD", (work / "server-record.json").string()}},
                       work);
    auto status = shell.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101);
    EXPECT_NE(shell.stderr_text().find("failed to create app data dir"), std::string::npos) << shell.stderr_text();
    EXPECT_FALSE(fs::exists(work / "server-record.json")) << "the server was started";
    EXPECT_TRUE(visible_windows(title).empty());
}

TEST_F(ShellLifecycle, AServerThatNeverBecomesReadyEndsStartupAfterThirtySeconds) {
    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {},
                       {{"MALVEK_STANDIN_MODE", "never-ready"},
                        {"MALVEK_STANDIN_PIDS", (work / "server-pids").string()}},
                       work);
    // The clock starts just after the launch, so part of the shell's 30 s may already be over; the
    // lower bound of 29 s below allows for that.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return fs::exists(work / "server-pids"); }, 20s)) << "the server never started";

    bool window_seen = false;
    std::optional<int> status;
    // The result of the wait is not used, because status tells the same: it stays empty if 60 s
    // pass without an exit.
    wait_until(
        [&] {
            // Once true this stays true, so a window that a poll sees and that closes again still
            // fails the test.
            window_seen = window_seen || !visible_windows(title).empty();
            // A wait of 0 ms asks for the exit status without blocking, which lets the same loop
            // keep looking for windows.
            return (status = shell.wait_exit(0ms)).has_value();
        },
        60s);
    const auto waited = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(status) << "the shell was still waiting after 60 s";
    EXPECT_EQ(*status, 101);
    EXPECT_GE(waited, 29s) << "gave up before the 30 s limit";
    EXPECT_NE(shell.stderr_text().find("malvek-server did not become ready in time"), std::string::npos)
        << shell.stderr_text();
    EXPECT_FALSE(window_seen) << "a window appeared although the server never became ready";
    expect_server_gone();
}

}  // namespace
}  // namespace malvek::e2e
