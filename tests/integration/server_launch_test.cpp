// What the server is given at launch, the files cleared before it, and the launch without a job.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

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

// Gives the tests a version text with a pre-release and a build part, which they compare with what
// reaches the server. A launch that fails throws out of value() and ends the test there; the fault
// makes the chosen job step fail.
std::shared_ptr<SidecarController> spawn_standin(const testing::ServerLayout& layout,
                                                 std::optional<std::string_view> release_target = std::nullopt,
                                                 platform::JobFault fault = platform::JobFault::none) {
    return SidecarController::spawn_for_testing(ServerPaths{layout.interpreter, layout.app_dir, layout.data_dir, layout.port_file}, "0.2.1-rc.1+b7", release_target, fault).value();
}

TEST(ServerLaunch, TheServerGetsItsArgumentsFolderEnvironmentAndStreams) {
    // Spaces and Cyrillic in every path the server is given.
    TempDir dir("launch contract Данные");
    auto layout = testing::make_layout(dir.path());
    auto record_file = dir.path() / "record.json";
    struct Case {
        std::optional<std::string_view> release_target;
        std::string expected_target;
    };
    // A set drops duplicates: two launches with the same token would leave one entry, not two.
    std::set<std::string> tokens;
    for (const Case& c : {Case{std::nullopt, "unknown"}, Case{"windows-x86_64-nsis", "windows-x86_64-nsis"}}) {
        // The second round would otherwise find the first round's record at once and check the new
        // launch against the old target and token.
        std::filesystem::remove(record_file);
        ScopedEnv record("MALVEK_STANDIN_RECORD", *platform::path_to_utf8(record_file));
        ScopedEnv mode("MALVEK_STANDIN_MODE", "never-ready");
        auto controller = spawn_standin(layout, c.release_target);
        auto json = testing::wait_for_json(record_file);
        ASSERT_TRUE(json);
        std::vector<std::string> expected_args{"artisan", "app:serve-local-api", "--port-file",
                                               *platform::path_to_utf8(layout.port_file)};
        EXPECT_EQ((*json)["args"].get<std::vector<std::string>>(), expected_args);
        // Compared as paths, not as text, so that on Windows a different separator alone is no
        // mismatch.
        EXPECT_EQ(platform::path_from_utf8((*json)["cwd"].get<std::string>()), layout.app_dir);
        EXPECT_EQ(platform::path_from_utf8((*json)["data_dir"].get<std::string>()), layout.data_dir);
        EXPECT_EQ((*json)["app_version"], "0.2.1-rc.1+b7");
        EXPECT_EQ((*json)["release_target"], c.expected_target);
        EXPECT_EQ((*json)["stdin_null"], true);
        EXPECT_EQ((*json)["stdout_pipe"], true);
        EXPECT_EQ((*json)["stderr_pipe"], true);
        // The launch secret: in the environment only, 256 bits as URL-safe text, the one the
        // controller keeps for the shell's requests.
        ASSERT_TRUE((*json)["launch_token"].is_string());
        const std::string token = (*json)["launch_token"];
        // Each of these characters carries 6 bits: 42 would hold 252 bits and 43 hold 258, so 43
        // is the shortest text for 256 bits without padding. regex_match takes the whole string,
        // so one character more or less fails too.
        EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}"))) << token;
        EXPECT_EQ(token, controller->launch_token());
        // Command lines can be listed by other processes, so the secret must not appear in an
        // argument, not even as part of one.
        for (const auto& arg : expected_args) EXPECT_EQ(arg.find(token), std::string::npos) << arg;
        tokens.insert(token);
        // Both rounds share one layout, so this server and its files are gone before the next
        // launch.
        controller->stop();
    }
    EXPECT_EQ(tokens.size(), 2u) << "each launch has a fresh secret";
}

TEST(ServerLaunch, TheShellsOwnEnvironmentIsPassedThroughAndTheThreeVariablesOverrideIt) {
    TempDir dir("launch env");
    auto layout = testing::make_layout(dir.path());
    auto record_file = dir.path() / "record.json";
    ScopedEnv record("MALVEK_STANDIN_RECORD", *platform::path_to_utf8(record_file));
    ScopedEnv mode("MALVEK_STANDIN_MODE", "never-ready");
    // Set in the shell's environment to clash with the launch's own value: the server must see
    // 0.2.1-rc.1+b7, and would see 9.9.9 if the inherited entry won.
    ScopedEnv stale_version("MALVEK_APP_VERSION", "9.9.9");
    auto controller = spawn_standin(layout);
    auto json = testing::wait_for_json(record_file);
    ASSERT_TRUE(json);
    // The record itself arrived through the passed-through environment.
    EXPECT_EQ((*json)["app_version"], "0.2.1-rc.1+b7");
}

TEST(ServerLaunch, StalePortAndPidFilesAreGoneBeforeTheServerStarts) {
    TempDir dir("stale files");
    auto layout = testing::make_layout(dir.path());
    // An output stream creates no folders; without this the stale pid file below would silently
    // not be written, and the test would prove nothing about it.
    std::filesystem::create_directories(layout.pid_file.parent_path());
    std::ofstream(layout.port_file) << "4321\n";
    std::ofstream(layout.pid_file) << "999999\n";
    auto pids_file = dir.path() / "pids";
    ScopedEnv pids("MALVEK_STANDIN_PIDS", *platform::path_to_utf8(pids_file));
    ScopedEnv mode("MALVEK_STANDIN_MODE", "never-ready");
    auto controller = spawn_standin(layout);
    auto server = testing::wait_for_pids(pids_file, 1);
    ASSERT_EQ(server.size(), 1u);
    // The server wrote its pid file after the launch; the stale port file is simply gone.
    EXPECT_FALSE(std::filesystem::exists(layout.port_file));
    // This must be the live server's number, so neither the planted 999999 nor a clean-up that
    // came after the server's start can pass.
    EXPECT_EQ(testing::read_text(layout.pid_file), std::to_string(server[0]));
    EXPECT_FALSE(wait_until_ready(layout.port_file, 300ms));
}

TEST(ServerLaunch, AMissingStorageFolderDoesNotStopTheLaunch) {
    TempDir dir("no storage");
    auto layout = testing::make_layout(dir.path());
    // Guards the premise: if the layout came with this folder, the launch below would pass without
    // showing anything.
    ASSERT_FALSE(std::filesystem::exists(layout.data_dir / "storage"));
    // No stop is called: the controller is declared after the folder, so it goes first and ends
    // the server before the folder goes.
    auto controller = spawn_standin(layout);
    EXPECT_TRUE(wait_until_ready(layout.port_file, 10s));
}

TEST(ServerLaunch, WithoutAJobTheServerStillStartsAndAStopStillEndsIt) {
    TempDir dir("no job");
    auto layout = testing::make_layout(dir.path());
    auto pids_file = dir.path() / "pids";
    ScopedEnv pids("MALVEK_STANDIN_PIDS", *platform::path_to_utf8(pids_file));
    // Two descendants: the first stays in the server's process tree, the last escapes it.
    ScopedEnv mode("MALVEK_STANDIN_MODE", "children:2");
    auto controller = spawn_standin(layout, std::nullopt, platform::JobFault::create);
    // Shows that the fault took hold; with a working job the rest would only repeat the ordinary
    // stop.
    EXPECT_FALSE(controller->has_job_for_testing());
    auto port = wait_until_ready(layout.port_file, 10s);
    ASSERT_TRUE(port);
    // The server and its two descendants. The checks below rely on the order: the server at 0, the
    // one within its process tree at 1, the one that escaped at 2.
    auto tree = testing::wait_for_pids(pids_file, 3);
    ASSERT_EQ(tree.size(), 3u);
    controller->stop();
    // Checked without waiting, since stop returns only after the server has ended; the descendant
    // gets up to 5 s.
    EXPECT_FALSE(testing::process_running(tree[0]));
    // The tree by process id: Wine's taskkill cannot end a tree, so there only the server ends.
    if (!testing::running_under_wine()) EXPECT_TRUE(testing::wait_until_gone({tree[1]}, 5s));
    EXPECT_FALSE(std::filesystem::exists(layout.port_file));
    EXPECT_FALSE(std::filesystem::exists(layout.pid_file));
    for (auto pid : {tree[1], tree[2]}) testing::kill_process(pid);  // out of reach without a job
}

// The shell with a server whose job fails at the step given as the first argument.
MALVEK_CHILD_MODE(shell_with_job_fault) {
    auto fault = args.at(0) == "create" ? platform::JobFault::create
                 : args.at(0) == "set_limits" ? platform::JobFault::set_limits
                                              : platform::JobFault::assign;
    auto layout = testing::make_layout(platform::path_from_utf8(args.at(1)));
    auto controller = SidecarController::spawn_for_testing(ServerPaths{layout.interpreter, layout.app_dir, layout.data_dir, layout.port_file}, "0.2.1", std::nullopt, fault).value();
    // Kept instead of returning on a failure, so that the stop below still runs. The exit status
    // is 0 either way; the missing "ready" is what tells the test.
    bool ready = wait_until_ready(layout.port_file, 10s).has_value();
    // Unchanged bytes, where the C runtime's text mode would write a CRLF.
    if (ready) platform::write_standard_stream(platform::StandardStream::output, "ready\n");
    controller->stop();
    return 0;
}

// Each case runs a shell of its own, because the report goes to the standard error of the process
// that launches the server. The test can then compare that whole stream, so a repeated message or
// a stray line fails it.
TEST(ServerLaunch, EachFailedJobStepIsReportedOnceAndTheServerRunsWithoutIt) {
    struct Case {
        std::string fault;
        std::string message;
    };
#ifdef _WIN32
    const std::vector<Case> cases = {
        {"create", "[malvek-server] CreateJobObjectW failed\n"},
        {"set_limits", "[malvek-server] SetInformationJobObject failed\n"},
        {"assign", "[malvek-server] AssignProcessToJobObject failed\n"},
    };
#else
    // Here the job is a supervisor process with a single start that can fail, so one case covers
    // it.
    const std::vector<Case> cases = {
        {"create", "[malvek-server] the process supervisor could not be started; the server runs without it\n"},
    };
#endif
    for (const auto& c : cases) {
        TempDir dir("job fault");
        testing::ChildShell shell("shell_with_job_fault", {c.fault, *platform::path_to_utf8(dir.path())});
        // Both streams are complete only once the child has closed them; comparing earlier could
        // miss a second report.
        shell.read_to_end();
        EXPECT_EQ(shell.error, c.message) << c.fault;
        EXPECT_EQ(shell.output, "ready\n") << c.fault;
    }
}

TEST(ServerLaunch, LaunchFailuresAreErrorsWithTheirMessage) {
    TempDir dir("launch failures");
    auto layout = testing::make_layout(dir.path());
    auto text = [](const std::filesystem::path& p) { return *platform::path_to_utf8(p); };
    struct Case {
        std::filesystem::path interpreter, app_dir, data_dir;
        std::string message;
        bool exact;
    };
    std::vector<Case> cases = {
#ifdef _WIN32
        {dir.path() / "no-such-php", layout.app_dir, layout.data_dir, "failed to spawn the php interpreter: ", false},
#else
        // The message names the program or folder it tried.
        {dir.path() / "no-such-php", layout.app_dir, layout.data_dir,
         "failed to spawn the php interpreter: " + text(dir.path() / "no-such-php") + ": No such file or directory", true},
        {layout.interpreter, dir.path() / "no-such-app", layout.data_dir,
         "failed to spawn the php interpreter: " + text(dir.path() / "no-such-app") + ": No such file or directory", true},
#endif
#ifndef _WIN32
        // Linux paths are bytes: one that is not UTF-8 cannot be handed on as text.
        {layout.interpreter, layout.app_dir, layout.data_dir / "\xff", "non-utf8 data dir path", true},
#endif
    };
    for (const auto& c : cases) {
        // The port file lies under the data folder, so in the non-UTF-8 case neither path can be
        // handed on; the expected message requires that the data folder is the one reported.
        auto spawned = SidecarController::spawn(
            ServerPaths{c.interpreter, c.app_dir, c.data_dir, c.data_dir / "server.port"}, "0.2.1", std::nullopt);
        // Must end the test: error() may not be read on a launch that succeeded.
        ASSERT_FALSE(spawned) << "the launch went on after the failure";
        if (c.exact) {
            EXPECT_EQ(spawned.error().text, c.message);
        } else {
            EXPECT_TRUE(spawned.error().text.starts_with(c.message)) << spawned.error().text;
            EXPECT_GT(spawned.error().text.size(), c.message.size()) << "the system's reason is missing";
        }
    }
}

}  // namespace
}  // namespace malvek
