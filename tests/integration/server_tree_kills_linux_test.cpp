// No kill of the shell leaves the server: the shell alone, its whole process group, the shell with
// its supervisor in either order, and the supervisor with its keeper. Each ends the server's whole
// tree (the descendant that left its session included) within a second.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/process.hpp"
#include "platform/text.hpp"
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

// The shell started as a process manager would: the leader of a process group of its own, a
// direct child of this test (no supervisor of the test's own above it to clean up after it).
pid_t start_shell(const std::filesystem::path& port_file) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> args{testing::test_binary_path().native(), "--child", "shell_holding_a_server",
                                  text_of(port_file)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw std::runtime_error("cannot start the shell");
    return pid;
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

}  // namespace
}  // namespace malvek
#endif
