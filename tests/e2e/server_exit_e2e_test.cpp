// A server that ends on its own, before and after it is ready: start-up ends at once with the
// server's exit, or the shell shows it (a line in the log, its own page, a notification) and
// restarts from the page's button, also when an update has replaced the shell's file meanwhile.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "e2e_support.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

const std::string title = "МАЛВЕК";

class ServerExit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        fs::create_directories(work);
        exe = make_standin_install(work / "install");
    }
    void TearDown() override {
        // A shell that a restart started is nobody's child here.
        run_command("pkill -TERM -f '^" + exe.string() + "' 2>/dev/null");
    }
    fs::path data_dir() const { return fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop"; }

    testing::DesktopSession session;
    fs::path work = session.dir() / "work";
    fs::path exe;
};

TEST_F(ServerExit, AServerThatEndsBeforeItIsReadyEndsStartupAtOnce) {
    const auto started = std::chrono::steady_clock::now();
    ShellProcess shell(exe, {}, {{"MALVEK_STANDIN_MODE", "exit-at-once"}}, work);
    auto status = shell.wait_exit(10s);
    ASSERT_TRUE(status) << "the shell kept waiting for a server that had ended";
    EXPECT_EQ(*status, 101);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "it waited for its 30 s";
    EXPECT_NE(shell.stderr_text().find("malvek-server exited before it became ready: exit status 3\n"),
              std::string::npos)
        << shell.stderr_text();
    EXPECT_FALSE(fs::exists(data_dir() / "storage" / "runtime" / "server.pid"));
    EXPECT_TRUE(visible_windows(title).empty());
}

TEST_F(ServerExit, AServerThatEndsLaterIsShownAndTheShellRestartsFromItsPage) {
    const fs::path bus_log = work / "bus.log";
    const fs::path end = work / "end-the-server";
    ShellProcess monitor("/bin/sh", {"-c", "exec dbus-monitor --session \"interface='org.freedesktop.Notifications'\" >'" +
                                               bus_log.string() + "' 2>/dev/null"},
                         {}, work / "monitor");
    ShellProcess shell(exe, {}, {{"MALVEK_STANDIN_EXIT_WHEN", end.string()}, {"MALVEK_STANDIN_PIDS", (work / "pids").string()}},
                       work);
    std::vector<unsigned long> windows;
    ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows(title)).empty(); }, 30s)) << shell.stderr_text();
    const std::string first_server = read_lines(work / "pids").at(0);

    std::ofstream(end) << "now";
    const std::string line = "[malvek] malvek-server exited (exit status 7)\n";
    ASSERT_TRUE(wait_until([&] { return shell.stderr_text().find(line) != std::string::npos; }, 5s))
        << shell.stderr_text();
    EXPECT_NE(read_file(data_dir() / "logs" / "malvek.log").find(line), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return read_file(bus_log).find("Сервер МАЛВЕК остановился") != std::string::npos; }, 10s))
        << "no notification said so";
    EXPECT_TRUE(shell.running()) << "the shell ended with its server";
    EXPECT_EQ(visible_windows(title).size(), 1u);

    // A package update replaces the shell's file under the running shell; the restart starts
    // the file now installed.
    fs::copy_file(shell_executable(), exe.string() + ".dpkg-new");
    fs::rename(exe.string() + ".dpkg-new", exe);
    ASSERT_TRUE(fs::read_symlink("/proc/" + std::to_string(shell.pid()) + "/exe").string().ends_with(" (deleted)"));

    // The page's one link is its button: focus the page, then Tab to it and press it.
    fs::remove(end);
    std::this_thread::sleep_for(1s);  // the page is in
    ASSERT_TRUE(click_in_window(windows.front(), 600, 700));
    run_command("xdotool key --delay 100 Tab Return");
    auto status = shell.wait_exit(15s);
    ASSERT_TRUE(status) << "the restart did not end the old shell";
    EXPECT_EQ(*status, 0) << shell.stderr_text();
    // The new shell has a server of its own and a window.
    EXPECT_TRUE(wait_until(
        [&] {
            auto pids = read_lines(work / "pids");
            return !pids.empty() && pids.front() != first_server && !visible_windows(title).empty();
        },
        30s))
        << "no new shell came up";
}

}  // namespace
}  // namespace malvek::e2e
