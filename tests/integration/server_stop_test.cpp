// Ending the server with everything it started, however the shell ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "main/readiness.hpp"
#include "platform/std_stream.hpp"
#include "platform/text.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "support/child_mode.hpp"
#include "support/child_shell.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

class ServerStop : public ::testing::Test {
protected:
    std::shared_ptr<SidecarController> spawn(const std::string& mode) {
        // Set before the launch, because the server takes its environment at its start, and held
        // in a member so that it lasts until the test ends.
        mode_ = std::make_unique<ScopedEnv>("MALVEK_STANDIN_MODE", mode);
        return SidecarController::spawn(ServerPaths{layout_.interpreter, layout_.app_dir, layout_.data_dir, layout_.port_file}, "0.2.1", std::nullopt).value();
    }

    TempDir dir_{"server stop"};
    testing::ServerLayout layout_ = testing::make_layout(dir_.path());
    std::filesystem::path pids_file_ = dir_.path() / "pids";
    ScopedEnv pids_{"MALVEK_STANDIN_PIDS", *platform::path_to_utf8(pids_file_)};
    std::unique_ptr<ScopedEnv> mode_;
};

TEST_F(ServerStop, EndsTheServerAndEveryDescendantIncludingOnesThatLeftTheSession) {
    auto controller = spawn("children:4");
    ASSERT_TRUE(wait_until_ready(layout_.port_file, 10s));
    auto tree = testing::wait_for_pids(pids_file_, 5);
    ASSERT_EQ(tree.size(), 5u);
    // Alive beforehand, or finding them gone afterwards would prove nothing.
    for (auto pid : tree) ASSERT_TRUE(testing::process_running(pid)) << pid;
    // Reaching the descendants that left the session depends on the job; without one a stop cannot
    // end them.
    ASSERT_TRUE(controller->has_job_for_testing());

    controller->stop();
    // stop returns after the wait for the server: nothing of the tree may still run.
    for (auto pid : tree) EXPECT_FALSE(testing::process_running(pid)) << pid;
    EXPECT_FALSE(std::filesystem::exists(layout_.port_file));
    EXPECT_FALSE(std::filesystem::exists(layout_.pid_file));
    EXPECT_TRUE(controller->is_stopping());
}

TEST_F(ServerStop, ASecondStopReturnsAtOnceAndTouchesNoFile) {
    auto controller = spawn("");
    ASSERT_TRUE(wait_until_ready(layout_.port_file, 10s));
    controller->stop();
    // Files that appear after the first stop belong to someone else now.
    std::ofstream(layout_.port_file) << "8123\n";
    // Only the first stop may delete files; a second clean-up would take the new 8123 away.
    controller->stop();
    EXPECT_TRUE(std::filesystem::exists(layout_.port_file));
}

TEST_F(ServerStop, ConcurrentStopsEndTheServerExactlyOnce) {
    auto controller = spawn("children:2");
    ASSERT_TRUE(wait_until_ready(layout_.port_file, 10s));
    auto tree = testing::wait_for_pids(pids_file_, 3);
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 4; ++i) stoppers.emplace_back([&] { controller->stop(); });
    for (auto& t : stoppers) t.join();
    EXPECT_TRUE(testing::wait_until_gone(tree, 5s));
}

TEST_F(ServerStop, AServerThatAlreadyExitedStillHasItsFilesDeleted) {
    auto controller = spawn("exit-at-once");
    // Polls for about 200 x 10 ms = 2 s; the assertion below tells a timeout from the file having
    // come.
    for (int i = 0; i < 200 && !std::filesystem::exists(layout_.pid_file); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(layout_.pid_file));
    // The pid file can appear while the server still runs, so this leaves it time to exit before
    // the stop.
    std::this_thread::sleep_for(100ms);
    // The stop below is the first one, so the planted port file counts as the server's and must
    // go, unlike a file that appears after a stop.
    std::ofstream(layout_.port_file) << "8123\n";
    controller->stop();
    EXPECT_FALSE(std::filesystem::exists(layout_.port_file));
    EXPECT_FALSE(std::filesystem::exists(layout_.pid_file));
}

TEST_F(ServerStop, DroppingTheLastReferenceStopsTheServer) {
    auto controller = spawn("children:1");
    ASSERT_TRUE(wait_until_ready(layout_.port_file, 10s));
    auto tree = testing::wait_for_pids(pids_file_, 2);
    ASSERT_EQ(tree.size(), 2u);
    // The test's reference is the last one, so this runs the destructor. The checks below do not
    // wait, so the destructor must have waited for the tree itself.
    controller.reset();
    for (auto pid : tree) EXPECT_FALSE(testing::process_running(pid)) << pid;
    EXPECT_FALSE(std::filesystem::exists(layout_.port_file));
}

TEST_F(ServerStop, WaitersAreWokenBeforeTheKillFinishes) {
    auto controller = spawn("children:20");
    ASSERT_TRUE(wait_until_ready(layout_.port_file, 10s));
    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken = controller->wait_for_stop(std::chrono::hours(1)); });
    std::this_thread::sleep_for(50ms);
    controller->stop();
    // A waiter that was not woken would hold this for its full hour; the flag is read only after
    // the join.
    waiter.join();
    EXPECT_TRUE(woken);
}

// A supervisor killed from outside: server_supervision_linux_test.cpp.

// "The shell": launches a server with descendants, says "ready" and waits to be killed.
MALVEK_CHILD_MODE(shell_until_killed) {
    auto layout = testing::make_layout(platform::path_from_utf8(args.at(0)));
    auto controller = SidecarController::spawn(ServerPaths{layout.interpreter, layout.app_dir, layout.data_dir, layout.port_file}, "0.2.1", std::nullopt).value();
    if (!wait_until_ready(layout.port_file, 10s)) return 1;
    platform::write_standard_stream(platform::StandardStream::output, "ready\n");
    // Never returns, so the controller's destructor never runs: what ends the server after the
    // kill cannot be the shell's own clean-up.
    for (;;) std::this_thread::sleep_for(1h);
}

TEST(KilledShell, LeavesNoProcessOfTheServerBehind) {
    TempDir dir("killed shell");
    auto pids_file = dir.path() / "pids";
    testing::ChildShell shell("shell_until_killed", {*platform::path_to_utf8(dir.path())},
                              {{"MALVEK_STANDIN_MODE", "children:3"},
                               {"MALVEK_STANDIN_PIDS", *platform::path_to_utf8(pids_file)}});
    ASSERT_TRUE(shell.wait_for_output("ready\n", 20s)) << shell.output;
    auto tree = testing::wait_for_pids(pids_file, 4);
    ASSERT_EQ(tree.size(), 4u);
    for (auto pid : tree) ASSERT_TRUE(testing::process_running(pid)) << pid;

    testing::kill_process(shell.pid());
    // Nothing here waits for the server as stop does, so the processes get up to 10 s to go after
    // the shell's death.
    EXPECT_TRUE(testing::wait_until_gone(tree, 10s));
    for (auto pid : tree) EXPECT_FALSE(testing::process_running(pid)) << pid;
}

}  // namespace
}  // namespace malvek
