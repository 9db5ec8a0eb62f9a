// No kill of the shell leaves the server: the shell alone, its whole process group, the shell with
// its supervisor in either order, and the supervisor with its keeper. Each ends the server's whole
// tree (the descendant that left its session included) within a second. A shell that a signal
// ends leaves neither the server nor its port and pid files behind.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "main/readiness.hpp"
#include "platform/text.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "support/child_mode.hpp"
#include "support/standin.hpp"

extern char** environ;

namespace malvek {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

std::string text_of(const std::filesystem::path& path) { return *platform::path_to_utf8(path); }

// "pid (comm) state ppid pgrp session ...": the numbers after the command's name.
std::vector<long> stat_numbers(std::uint32_t pid) {
    auto stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat").value_or("");
    auto paren = stat.rfind(')');
    std::vector<long> numbers;
    if (paren == std::string::npos) return numbers;
    std::istringstream rest(stat.substr(paren + 4));
    for (long n; numbers.size() < 3 && rest >> n;) numbers.push_back(n);
    return numbers;  // ppid, pgrp, session
}
std::uint32_t parent_of(std::uint32_t pid) {
    auto numbers = stat_numbers(pid);
    return numbers.empty() ? 0 : std::uint32_t(numbers[0]);
}

// "The shell": launches the stand-in server (whose tree writes its pids to $MALVEK_STANDIN_PIDS)
// and runs until it is killed.
MALVEK_CHILD_MODE(shell_holding_a_server) {
    platform::ServerCommand command;
    command.program = testing::standin_server_path();
    command.args = {"artisan", "app:serve-local-api", "--port-file", args.at(0)};
    command.working_dir = std::filesystem::current_path();
    auto launched = platform::launch_server(command);
    if (!launched || !launched->process->has_job()) return 4;
    for (;;) pause();
}

// "The shell" as the real one holds its server: through the controller, with its port and pid
// files in the data folder of the layout under the given folder. Says "ready" once it is.
MALVEK_CHILD_MODE(shell_with_a_controller) {
    auto layout = testing::make_layout(args.at(0));
    auto controller = SidecarController::spawn(
        ServerPaths{layout.interpreter, layout.app_dir, layout.data_dir, layout.port_file}, "0.2.1", std::nullopt);
    if (!controller || !wait_until_ready(layout.port_file, 10s)) return 4;
    std::ofstream(args.at(1)) << "ready\n";
    for (;;) pause();
}

// The shell started as a process manager would: the leader of a process group of its own, a
// direct child of this test (no supervisor of the test's own above it to clean up after it).
pid_t start_child(const std::vector<std::string>& mode_and_args) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> args{testing::test_binary_path().native(), "--child"};
    args.insert(args.end(), mode_and_args.begin(), mode_and_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw std::runtime_error("cannot start the shell");
    return pid;
}
pid_t start_shell(const std::filesystem::path& port_file) {
    return start_child({"shell_holding_a_server", text_of(port_file)});
}

struct Kill {
    const char* name;
    // What is killed, in order: "shell", "shell group", "supervisor", "keeper".
    std::vector<std::string> targets;
};

TEST(ServerTreeKills, EveryKillOfTheShellOrItsSupervisorEndsTheWholeServerTreeWithinASecond) {
    const Kill kills[] = {
        {"the shell", {"shell"}},
        {"the shell's process group", {"shell group"}},
        {"the shell, then its supervisor", {"shell", "supervisor"}},
        {"the supervisor, then the shell", {"supervisor", "shell"}},
        {"the supervisor, then its keeper", {"supervisor", "keeper"}},
        {"the keeper, then its supervisor", {"keeper", "supervisor"}},
    };
    for (const Kill& kill : kills) {
        SCOPED_TRACE(kill.name);
        TempDir dir("tree kills");
        auto pids_file = dir.path() / "pids";
        ScopedEnv pids("MALVEK_STANDIN_PIDS", text_of(pids_file));
        ScopedEnv mode("MALVEK_STANDIN_MODE", "children:3");
        pid_t shell = start_shell(dir.path() / "server.port");
        auto tree = testing::wait_for_pids(pids_file, 4);
        ASSERT_EQ(tree.size(), 4u);
        std::uint32_t keeper = parent_of(tree[0]);
        std::uint32_t supervisor = parent_of(keeper);
        ASSERT_EQ(parent_of(supervisor), std::uint32_t(shell));
        auto shell_place = stat_numbers(std::uint32_t(shell));
        for (auto pid : {supervisor, keeper}) {
            auto place = stat_numbers(pid);
            ASSERT_EQ(place.size(), 3u);
            EXPECT_NE(place[1], shell_place[1]) << pid << " is in the shell's process group";
            EXPECT_NE(place[2], shell_place[2]) << pid << " is in the shell's session";
        }

        for (const std::string& target : kill.targets) {
            if (target == "shell") ::kill(shell, SIGKILL);
            else if (target == "shell group") ::kill(-shell, SIGKILL);
            else ::kill(pid_t(target == "supervisor" ? supervisor : keeper), SIGKILL);
        }
        std::vector<std::uint32_t> everything = tree;
        everything.insert(everything.end(), {supervisor, keeper});
        EXPECT_TRUE(testing::wait_until_gone(everything, 1s));

        ::kill(shell, SIGKILL);
        waitpid(shell, nullptr, 0);
        for (auto pid : everything) testing::kill_process(pid);  // only for a failure above
    }
}

TEST(ServerTreeKills, AShellThatASignalEndsLeavesNeitherItsServerNorItsFiles) {
    // SIGUSR1 is what the web engine's own use of it turned into an end of the shell.
    for (int signal : {SIGUSR1, SIGABRT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir("signal ends the shell");
        auto pids_file = dir.path() / "pids";
        auto ready_file = dir.path() / "ready";
        ScopedEnv pids("MALVEK_STANDIN_PIDS", text_of(pids_file));
        ScopedEnv mode("MALVEK_STANDIN_MODE", "children:2");
        auto layout = testing::make_layout(dir.path());
        pid_t shell = start_child({"shell_with_a_controller", text_of(dir.path()), text_of(ready_file)});
        auto tree = testing::wait_for_pids(pids_file, 3);
        ASSERT_EQ(tree.size(), 3u);
        for (int i = 0; i < 1000 && !std::filesystem::exists(ready_file); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(layout.port_file));
        ASSERT_TRUE(std::filesystem::exists(layout.pid_file));

        ::kill(shell, signal);
        int status = 0;
        waitpid(shell, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the shell did not end by the signal";
        EXPECT_TRUE(testing::wait_until_gone(tree, 2s));
        auto deadline = std::chrono::steady_clock::now() + 2s;
        while ((std::filesystem::exists(layout.port_file) || std::filesystem::exists(layout.pid_file)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(std::filesystem::exists(layout.port_file)) << "a port file names a server that is gone";
        EXPECT_FALSE(std::filesystem::exists(layout.pid_file));
        for (auto pid : tree) testing::kill_process(pid);  // only for a failure above
    }
}

}  // namespace
}  // namespace malvek
#endif
