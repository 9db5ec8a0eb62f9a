// The server's process on Windows, launched directly with the stand-in: its job from the first
// instruction, pipe reads that a zero-byte write does not end, and the wait for its exit.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/windows/server_launch.hpp"
#include "support/standin.hpp"
#include "sidecar/server_stop.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;

std::string platform_path_text(const std::filesystem::path& path) { return platform::path_to_utf8(path).value(); }

enum class JobWay { at_creation, suspended };

platform::ServerCommand standin_command(const testing::ServerLayout& layout,
                                        std::vector<std::pair<std::string, std::string>> environment) {
    environment.emplace_back("MALVEK_DATA_DIR", platform_path_text(layout.data_dir));
    return platform::ServerCommand{
        .program = layout.interpreter,
        .args = {"artisan", "app:serve-local-api", "--port-file", platform_path_text(layout.port_file)},
        .working_dir = layout.app_dir,
        .environment = std::move(environment),
    };
}

Result<platform::LaunchedServer> launch_standin(const testing::ServerLayout& layout,
                                                std::vector<std::pair<std::string, std::string>> environment,
                                                platform::JobFault fault = platform::JobFault::none,
                                                JobWay way = JobWay::at_creation) {
    auto command = standin_command(layout, std::move(environment));
    if (way == JobWay::suspended) return platform::win::launch_server_suspended_into_job(command, fault);
    return platform::launch_server(command, fault);
}

// On Windows a zero-byte WriteFile completes the reader's ReadFile with 0 bytes. Wine 8 delivers no
// such read (checked: the old reader that took 0 as the end passes here too), so under Wine this
// only shows the stream going on; the fault itself shows on a real Windows.
TEST(WindowsServerProcess, AZeroByteWriteDoesNotEndTheStream) {
    testing::TempDir dir("zero-write");
    auto layout = testing::make_layout(dir.path());
    auto launched = launch_standin(layout, {{"MALVEK_STANDIN_ZERO_WRITE", "1"},
                                            {"MALVEK_STANDIN_STDOUT", "after nothing\\n"},
                                            {"MALVEK_STANDIN_STDERR", "on the other stream\\n"}});
    ASSERT_TRUE(launched) << launched.error().text;
    for (auto [pipe, expected] : {std::pair{&launched->output, std::string("after nothing\n")},
                                  std::pair{&launched->error, std::string("on the other stream\n")}}) {
        std::string got;
        char buffer[256];
        while (got.size() < expected.size()) {
            auto n = pipe->read(buffer);
            ASSERT_TRUE(n) << n.error().text;
            ASSERT_GT(*n, 0u) << "the stream ended at the zero-byte write, after \"" << got << "\"";
            got.append(buffer, *n);
        }
        EXPECT_EQ(got, expected);
    }
    (void)end_server_tree(*launched->process);
    // Once every writer is gone the stream does end.
    char buffer[64];
    auto end = launched->output.read(buffer);
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_EQ(*end, 0u);
}

TEST(WindowsServerProcess, ChildrenTheServerStartsAtOnceAreInItsJobAndEndWithIt) {
    for (auto way : {JobWay::at_creation, JobWay::suspended}) {
        const char* what = way == JobWay::at_creation ? "job named at creation" : "suspended, assigned, resumed";
        testing::TempDir dir("children-first");
        auto layout = testing::make_layout(dir.path());
        auto pids_file = dir.path() / "pids";
        auto launched = launch_standin(layout,
                                       {{"MALVEK_STANDIN_MODE", "children-first:3"},
                                        {"MALVEK_STANDIN_PIDS", platform_path_text(pids_file)}},
                                       platform::JobFault::none, way);
        ASSERT_TRUE(launched) << what << ": " << launched.error().text;
        ASSERT_TRUE(launched->process->has_job()) << what;
        // Resumed: it runs far enough to start its children and report them.
        auto tree = testing::wait_for_pids(pids_file, 4);
        ASSERT_EQ(tree.size(), 4u) << what;
        for (auto pid : tree) ASSERT_TRUE(testing::process_running(pid)) << what << ": " << pid;
        // Only the job ends them all: there is no tree-wide fallback under Wine, and the last child
        // is detached in a process group of its own.
        (void)end_server_tree(*launched->process);
        EXPECT_TRUE(testing::wait_until_gone(tree, 5s)) << what << ": a child escaped the job";
    }
}

TEST(WindowsServerProcess, WithoutAJobTheServerStillRuns) {
    for (auto way : {JobWay::at_creation, JobWay::suspended}) {
        for (auto fault : {platform::JobFault::create, platform::JobFault::set_limits, platform::JobFault::assign}) {
            testing::TempDir dir("no-job");
            auto layout = testing::make_layout(dir.path());
            auto launched = launch_standin(layout, {}, fault, way);
            ASSERT_TRUE(launched) << launched.error().text;
            EXPECT_FALSE(launched->process->has_job());
            // Not left suspended: it gets as far as writing its pid file.
            EXPECT_TRUE(testing::wait_for_json(layout.pid_file, 10s)) << "the server never ran";
            EXPECT_FALSE(launched->process->wait_for_exit(0ms));
            launched->process->end_tree();
            EXPECT_TRUE(launched->process->wait_for_exit(10s));
        }
    }
}

TEST(WindowsServerProcess, WaitForExitLooksWaitsAndReportsTheExitCode) {
    testing::TempDir dir("wait-for-exit");
    auto layout = testing::make_layout(dir.path());

    auto quick = launch_standin(layout, {{"MALVEK_STANDIN_MODE", "exit-at-once"}});
    ASSERT_TRUE(quick) << quick.error().text;
    auto ended = quick->process->wait_for_exit(10s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 3);
    EXPECT_EQ(ended->signal, 0);
    EXPECT_TRUE(quick->process->wait_for_tree_end(0ms));  // what wait_for_exit looked at is still there

    auto running = launch_standin(layout, {});
    ASSERT_TRUE(running) << running.error().text;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(running->process->wait_for_exit(0ms));
    EXPECT_FALSE(running->process->wait_for_exit(200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);

    // Another thread waiting sees the kill at once; the job ends its processes with code 0.
    std::optional<platform::ServerExit> seen;
    std::thread watcher([&] { seen = running->process->wait_for_exit(20s); });
    std::this_thread::sleep_for(100ms);
    running->process->end_tree();
    watcher.join();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->code, 0);
    EXPECT_TRUE(running->process->wait_for_tree_end(10s));
}

}  // namespace
}  // namespace malvek
