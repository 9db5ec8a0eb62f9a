// One shell per user: a later launch hands over to the shell that runs, with and without a
// session bus, also when both start at the same moment; a killed shell blocks no later start.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "e2e_support.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

const std::string title = "МАЛВЕК";

// All launches of a test use the same installed executable and session, so they compete for one
// user's single place. Each launch gets a name, which selects its process list and shows
// afterwards which launch started a server.
class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        fs::create_directories(work);
        exe = make_standin_install(work / "install");
    }
    // The stand-in lists its processes in a file of each shell's own.
    std::map<std::string, std::string> server_of(const std::string& name) const {
        // The name "first" gives the file work/first-pids. Separate files matter because a shared
        // one could not tell whose server wrote it.
        return {{"MALVEK_STANDIN_PIDS", (work / (name + "-pids")).string()}};
    }
    // Judges by the existence of the file, so the name must be one that was passed to server_of
    // for a launch.
    bool started_a_server(const std::string& name) const { return fs::exists(work / (name + "-pids")); }

    testing::DesktopSession session;
    // Needs session to be declared before it, as its initialiser asks session for the folder.
    fs::path work = session.dir() / "work";
    fs::path exe;
};

// Three launches in turn: a hidden shell that stays, a hidden one that must change nothing, and a
// plain one that must bring up the first shell's window.
TEST_F(SingleInstance, ASecondLaunchShowsTheFirstShellsWindowAndEnds) {
    ShellProcess first(exe, {"--hidden"}, server_of("first"), work / "first");
    ASSERT_TRUE(wait_until([&] { return fs::exists(work / "first-pids"); }, 20s)) << first.stderr_text();
    std::this_thread::sleep_for(1s);  // the first shell is up, its window hidden
    ASSERT_TRUE(visible_windows(title).empty());

    ShellProcess quiet(exe, {"--hidden"}, server_of("quiet"), work / "quiet");
    auto quiet_status = quiet.wait_exit(5s);
    ASSERT_TRUE(quiet_status) << quiet.stderr_text();
    EXPECT_EQ(*quiet_status, 0);
    // That no window appears cannot be polled for, so a wrong one gets half a second to show
    // itself.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(visible_windows(title).empty()) << "a hidden second launch showed the window";

    // Launched as a desktop launches it, with a startup notification id: the first shell takes
    // it over for the window it raises, so that the window may take the focus.
    const std::string startup_id = "malvek-e2e-" + std::to_string(getpid()) + "_TIME4242";
    auto second_env = server_of("second");
    second_env["DESKTOP_STARTUP_ID"] = startup_id;
    const auto launched = std::chrono::steady_clock::now();
    ShellProcess second(exe, {}, second_env, work / "second");
    auto status = second.wait_exit(5s);
    ASSERT_TRUE(status) << second.stderr_text();
    EXPECT_EQ(*status, 0) << second.stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - launched, 3s);
    std::vector<unsigned long> windows;
    // Exactly one window is expected: none would mean the request was lost, two that the second
    // launch opened its own.
    EXPECT_TRUE(wait_until([&] { return (windows = visible_windows(title)).size() == 1; }, 10s))
        << "the first shell's window did not come up";
    if (windows.size() == 1) {
        // xprop prints the leader as "... window id # 0x..."; sed keeps what follows the "# " and
        // prints nothing if the property is absent, which leaves leader empty for the check below.
        std::string leader = run_command("xprop -id " + std::to_string(windows[0]) +
                                         " WM_CLIENT_LEADER | sed -n 's/.*# //p'")
                                 .output;
        // The line break at the end of the output has to go, because the id becomes part of the
        // next shell command.
        std::erase_if(leader, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
        ASSERT_FALSE(leader.empty()) << "the window names no client leader";
        const std::string startup = run_command("xprop -id " + leader + " _NET_STARTUP_ID").output;
        // xprop puts strings in quotes, so searching with both quotes compares the whole id and
        // not a part of a longer one.
        EXPECT_NE(startup.find('"' + startup_id + '"'), std::string::npos) << startup;
    }
    EXPECT_FALSE(started_a_server("quiet"));
    EXPECT_FALSE(started_a_server("second"));
    EXPECT_TRUE(first.running());
}

// A launch that hands over must not open, rotate or write the log, since the first shell still has
// it in use. The test compares the file before and after two such launches, then makes the first
// shell write once more.
TEST_F(SingleInstance, LaunchesThatHandOverLeaveTheRunningShellsLogWhole) {
    const fs::path log = fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop" / "logs" / "malvek.log";
    const fs::path end = work / "end-the-server";
    auto env = server_of("first");
    env["MALVEK_STANDIN_EXIT_WHEN"] = end.string();
    ShellProcess first(exe, {"--hidden"}, env, work / "first");
    // The log must exist as well, because the stat below records its identity before the later
    // launches.
    ASSERT_TRUE(wait_until([&] { return fs::exists(work / "first-pids") && fs::exists(log); }, 20s))
        << first.stderr_text();
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);

    // The empty string stands for a launch without arguments, so both the hidden and the plain
    // launch are tried.
    for (const char* hidden : {"--hidden", ""}) {
        ShellProcess later(exe, *hidden ? std::vector<std::string>{hidden} : std::vector<std::string>{},
                           server_of("later"), work / "later");
        // A launch that is still running after 10 s gives -1 and fails here like a wrong exit
        // status.
        ASSERT_EQ(later.wait_exit(10s).value_or(-1), 0) << later.stderr_text();
        EXPECT_NE(later.stderr_text().find("the shell already runs for this user"), std::string::npos);
    }
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    // Appending keeps the inode, while a new file put in this place while the old one is still
    // open has another. Comparing inodes therefore shows a replacement even if the content looks
    // alike.
    EXPECT_EQ(after.st_ino, before.st_ino) << "a later launch replaced the log";
    EXPECT_FALSE(fs::exists(log.string() + ".1")) << "a later launch rotated the running shell's log";
    EXPECT_EQ(read_file(log).find("already runs"), std::string::npos) << "a later launch wrote to the log";

    // The running shell still writes where the log is.
    std::ofstream(end) << "now";
    EXPECT_TRUE(wait_until([&] { return read_file(log).find("malvek-server exited (exit status 7)") != std::string::npos; },
                           10s))
        << read_file(log);
}

// Either launch may win, so the test first waits for one to end and then names the loser.
TEST_F(SingleInstance, TwoLaunchesAtTheSameMomentGiveOneShell) {
    ShellProcess a(exe, {}, server_of("a"), work / "a");
    ShellProcess b(exe, {}, server_of("b"), work / "b");
    ASSERT_TRUE(wait_until([&] { return !a.running() || !b.running(); }, 20s)) << "both shells kept running";
    // If both have ended, this picks a, and the wait for a window further down fails.
    ShellProcess& ended = a.running() ? b : a;
    const std::string ended_name = a.running() ? "b" : "a";
    EXPECT_EQ(ended.wait_exit(1s).value_or(-1), 0) << ended.stderr_text();
    EXPECT_FALSE(started_a_server(ended_name)) << "the shell that handed over had started a server";
    EXPECT_TRUE(wait_until([&] { return visible_windows(title).size() == 1; }, 20s));
    std::this_thread::sleep_for(500ms);
    // Counting again after a pause catches a second window that comes up late.
    EXPECT_EQ(visible_windows(title).size(), 1u);
}

TEST_F(SingleInstance, WithoutASessionBusALockKeepsASecondShellOutUntilTheFirstDies) {
    // The bus address names a socket that does not exist, so connecting fails and the shells have
    // to find each other without the bus.
    auto no_bus = [&](const std::string& name) {
        auto env = server_of(name);
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (work / "no-bus-here").string();
        return env;
    };
    // Held by pointer so that the first shell's object can be destroyed in the middle of the test,
    // before the third launch.
    auto first = std::make_unique<ShellProcess>(exe, std::vector<std::string>{}, no_bus("first"), work / "first");
    ASSERT_TRUE(wait_until([&] { return !visible_windows(title).empty(); }, 30s)) << first->stderr_text();

    ShellProcess second(exe, {}, no_bus("second"), work / "second");
    auto status = second.wait_exit(5s);
    ASSERT_TRUE(status) << second.stderr_text();
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(started_a_server("second"));

    // A killed shell leaves its lock file, but not its lock.
    first->kill_now();
    // The lock goes when the process ends, so the third launch has to wait for that end; started
    // earlier, it could still be turned away.
    ASSERT_TRUE(first->wait_exit(10s));
    first.reset();
    // A window left over from the killed shell would satisfy the wait for the third shell's
    // window.
    ASSERT_TRUE(wait_until([&] { return visible_windows(title).empty(); }, 10s));
    ShellProcess third(exe, {}, no_bus("third"), work / "third");
    EXPECT_TRUE(wait_until([&] { return !visible_windows(title).empty(); }, 30s)) << third.stderr_text();
    EXPECT_TRUE(started_a_server("third"));
}

}  // namespace
}  // namespace malvek::e2e
