// The Linux server supervisor: the server's exit as it happens, the launch from a thread that
// ends, reports nobody reads, supervisors that end without a report, and processes it may not kill.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "main/readiness.hpp"
#include "platform/linux/supervised_launch.hpp"
#include "platform/linux/supervisor_protocol.hpp"
#include "platform/process.hpp"
#include "platform/std_stream.hpp"
#include "platform/text.hpp"
#include "support/child_mode.hpp"
#include "support/child_shell.hpp"
#include "support/standin.hpp"
#include "sidecar/server_stop.hpp"

extern char** environ;

namespace malvek {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

std::string text_of(const std::filesystem::path& path) { return *platform::path_to_utf8(path); }

platform::ServerCommand standin_command(const testing::ServerLayout& layout) {
    platform::ServerCommand command;
    command.program = layout.interpreter;
    command.args = {"artisan", "app:serve-local-api", "--port-file", text_of(layout.port_file)};
    command.working_dir = layout.app_dir;
    command.environment = {{"MALVEK_DATA_DIR", text_of(layout.data_dir)}};
    return command;
}

std::uint32_t parent_of(std::uint32_t pid) {
    auto stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat").value_or("");
    auto paren = stat.rfind(')');
    return paren == std::string::npos ? 0 : std::uint32_t(std::stoul(stat.substr(paren + 4)));
}

// With and without the supervisor: the server's signal state at start, and its exit seen as it happens.
class ServerWithOrWithoutSupervisor : public ::testing::TestWithParam<platform::JobFault> {
protected:
    platform::LaunchedServer launch(const std::string& mode) {
        mode_ = std::make_unique<ScopedEnv>("MALVEK_STANDIN_MODE", mode);
        auto launched = platform::launch_server(standin_command(layout_), GetParam());
        if (!launched) throw std::runtime_error(launched.error().text);
        EXPECT_EQ(launched->process->has_job(), GetParam() == platform::JobFault::none);
        return std::move(*launched);
    }

    // Without the supervisor the descendant that left the session is out of the stop's reach.
    void TearDown() override {
        for (auto pid : testing::wait_for_pids(pids_file_, 0, 0ms)) testing::kill_process(pid);
    }

    TempDir dir_{"server exit"};
    testing::ServerLayout layout_ = testing::make_layout(dir_.path());
    std::filesystem::path pids_file_ = dir_.path() / "pids";
    ScopedEnv pids_{"MALVEK_STANDIN_PIDS", text_of(pids_file_)};
    std::unique_ptr<ScopedEnv> mode_;
};

TEST_P(ServerWithOrWithoutSupervisor, AServerThatExitsBeforeItIsReadyReportsItsStatus) {
    auto server = launch("exit-at-once");
    auto exit = server.process->wait_for_exit(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 3);
    EXPECT_EQ(exit->signal, 0);
    // Looking consumed nothing: the stop still waits for it and finds the same exit.
    (void)end_server_tree(*server.process);
    auto again = server.process->wait_for_exit(0ms);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, 3);
}

TEST_P(ServerWithOrWithoutSupervisor, AReadyServerHasNoExitAndOneKilledAfterwardsReportsTheSignal) {
    auto server = launch("");
    ASSERT_TRUE(wait_until_ready(layout_.port_file, 10s));
    auto pid = server.process->pid();
    EXPECT_FALSE(server.process->wait_for_exit(0ms));
    EXPECT_FALSE(server.process->wait_for_exit(200ms));
    ASSERT_TRUE(testing::process_running(pid));
    kill(pid_t(pid), SIGTERM);
    auto exit = server.process->wait_for_exit(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, SIGTERM);
    EXPECT_EQ(exit->code, 0);
    (void)end_server_tree(*server.process);
}

TEST_P(ServerWithOrWithoutSupervisor, AWaiterOnAnotherThreadSeesTheExitThatTheStopBringsAbout) {
    auto server = launch("children:2");
    auto waiter = std::async(std::launch::async, [&] { return server.process->wait_for_exit(1h); });
    ASSERT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
    (void)end_server_tree(*server.process);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    auto exit = waiter.get();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, SIGKILL);
}

TEST(ServerSupervisor, AServerLaunchedFromAThreadThatEndsKeepsRunning) {
    TempDir dir("launch thread");
    auto layout = testing::make_layout(dir.path());
    ScopedEnv mode("MALVEK_STANDIN_MODE", "never-ready");
    std::optional<platform::LaunchedServer> server;
    std::thread([&] {
        auto launched = platform::launch_server(standin_command(layout));
        if (launched) server = std::move(*launched);
    }).join();
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->process->has_job());
    // The death signal of a supervisor started by that thread would have come with its end.
    EXPECT_FALSE(server->process->wait_for_exit(500ms));
    EXPECT_TRUE(testing::process_running(server->process->pid()));
    (void)end_server_tree(*server->process);
    EXPECT_TRUE(server->process->wait_for_exit(0ms));
}

// "SigIgn:" and the like from /proc/PID/status: bit n-1 stands for signal n.
std::uint64_t signal_mask(std::uint32_t pid, const std::string& field) {
    auto status = testing::read_text("/proc/" + std::to_string(pid) + "/status").value_or("");
    auto at = status.find(field + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
}

// glibc's posix_spawn leaves its own two internal signals (32 and 33) ignored in every child; a
// glibc program installs their handlers when it needs them.
constexpr std::uint64_t glibc_internal_signals = (1ull << 31) | (1ull << 32);

TEST_P(ServerWithOrWithoutSupervisor, TheServerStartsWithTheSignalStateOfAFreshProcess) {
    TempDir dir("signal state");
    auto layout = testing::make_layout(dir.path());
    ScopedEnv mode("MALVEK_STANDIN_MODE", "never-ready");
    // The supervisor ignores SIGPIPE and blocks the signals it reads; the shell may do either.
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    auto launched = platform::launch_server(standin_command(layout), GetParam());
    ASSERT_TRUE(launched);
    auto pid = launched->process->pid();
    EXPECT_EQ(signal_mask(pid, "SigIgn") & ~glibc_internal_signals, 0u);
    EXPECT_EQ(signal_mask(pid, "SigBlk"), 0u);
    (void)end_server_tree(*launched->process);
}

// Starts the supervisor program directly, as the shell would, with the given report pipe end.
struct DirectSupervisor {
    pid_t pid = -1;
    int control_write = -1;
    int output = -1;  // the read end of the server's output pipe

    DirectSupervisor(const platform::ServerCommand& command, int report_write) {
        int control[2], out[2];
        if (pipe2(control, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        control_write = control[1];
        output = out[0];
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        posix_spawn_file_actions_adddup2(&files, out[1], 2);
        posix_spawn_file_actions_adddup2(&files, control[0], platform::supervisor::control_fd);
        posix_spawn_file_actions_adddup2(&files, report_write, platform::supervisor::report_fd);
        auto program = platform::default_supervisor_program().path;
        std::vector<std::string> args{program.native(), std::to_string(getpid()), command.working_dir.native(), "0",
                                      command.program.native()};
        args.insert(args.end(), command.args.begin(), command.args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int error = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        close(control[0]);
        close(out[1]);
        if (error != 0) throw std::runtime_error("cannot start the supervisor");
    }
    ~DirectSupervisor() {
        close(control_write);
        close(output);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    // True when the output pipe ended within `limit`, which is when every process holding its
    // write end (the server's whole tree) has gone.
    bool output_ends_within(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{output, POLLIN, 0};
            if (left <= 0ms || poll(&readable, 1, int(left.count())) <= 0) return false;
            char buffer[4096];
            if (read(output, buffer, sizeof buffer) == 0) return true;
        }
    }
    // The supervisor's wait status, once it has exited within `limit`.
    std::optional<int> exit_status(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }
};

TEST(ServerSupervisor, AStartReportNobodyCanReadIsAStop) {
    TempDir dir("unread report");
    auto layout = testing::make_layout(dir.path());
    ScopedEnv mode("MALVEK_STANDIN_MODE", "children:2");
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    // The shell died between the server's start and reading the report: the read end is gone.
    close(report[0]);
    DirectSupervisor supervisor(standin_command(layout), report[1]);
    close(report[1]);

    EXPECT_TRUE(supervisor.output_ends_within(10s)) << "the server's tree outlived the stop";
    auto status = supervisor.exit_status(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
}

// The supervisor (supervisor proper or its keeper) killed from outside: the other one ends the
// whole tree at once, the descendant that left the session included, and the stop finds it gone.
TEST(ServerSupervisor, KillingEitherProcessOfTheSupervisorEndsTheWholeTree) {
    for (const std::string which : {"supervisor", "keeper"}) {
        TempDir dir("supervisor killed");
        auto layout = testing::make_layout(dir.path());
        auto pids_file = dir.path() / "pids";
        ScopedEnv pids("MALVEK_STANDIN_PIDS", text_of(pids_file));
        ScopedEnv mode("MALVEK_STANDIN_MODE", "children:2");
        auto launched = platform::launch_server(standin_command(layout));
        ASSERT_TRUE(launched);
        auto tree = testing::wait_for_pids(pids_file, 3);
        ASSERT_EQ(tree.size(), 3u);
        std::uint32_t keeper = parent_of(tree[0]);
        std::uint32_t supervisor = parent_of(keeper);
        ASSERT_EQ(parent_of(supervisor), std::uint32_t(getpid())) << "the supervisor is the shell's child";

        testing::kill_process(which == "keeper" ? keeper : supervisor);
        EXPECT_TRUE(testing::wait_until_gone(tree, 5s)) << which;
        auto exit = launched->process->wait_for_exit(5s);
        ASSERT_TRUE(exit) << which;
        EXPECT_EQ(exit->signal, SIGKILL) << which;
        (void)end_server_tree(*launched->process);
        for (auto pid : tree) EXPECT_FALSE(testing::process_running(pid)) << which << " " << pid;
        for (auto pid : tree) testing::kill_process(pid);  // only for a failure above
    }
}

// Supervisors that misbehave, in the place of the real one. Arguments: shell pid, working dir,
// the count of the server's files, the files, program, its arguments. Each writes the pid of any
// server it starts to $MALVEK_FAKE_SERVER_PID.
pid_t start_server_and_record(char** server_argv) {
    fcntl(platform::supervisor::control_fd, F_SETFD, FD_CLOEXEC);
    fcntl(platform::supervisor::report_fd, F_SETFD, FD_CLOEXEC);
    pid_t server = fork();
    if (server == 0) {
        execv(server_argv[0], server_argv);
        _exit(127);
    }
    std::ofstream(std::getenv("MALVEK_FAKE_SERVER_PID")) << server << "\n";
    return server;
}

std::vector<char*> server_argv_of(const std::vector<std::string>& args, std::vector<std::string>& storage) {
    storage.assign(args.begin() + 3 + std::stol(args.at(2)), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

MALVEK_CHILD_MODE(supervisor_dying_before_its_report) {
    std::vector<std::string> storage;
    auto argv = server_argv_of(args, storage);
    start_server_and_record(argv.data());
    _exit(1);  // after the fork, before any report
}

MALVEK_CHILD_MODE(supervisor_failing_its_setup) {
    platform::supervisor::Report report{platform::supervisor::setup_failed, EPERM, 0};
    return write(platform::supervisor::report_fd, &report, sizeof report) == sizeof report ? 1 : 2;
}

TEST(ServerSupervisor, OneServerOnlyWhenTheSupervisorEndsWithoutAReport) {
    TempDir dir("supervisor without report");
    auto layout = testing::make_layout(dir.path());
    auto pids_file = dir.path() / "pids";
    auto fake_pid_file = dir.path() / "fake-server";
    ScopedEnv pids("MALVEK_STANDIN_PIDS", text_of(pids_file));
    ScopedEnv fake_pid("MALVEK_FAKE_SERVER_PID", text_of(fake_pid_file));
    ScopedEnv mode("MALVEK_STANDIN_MODE", "never-ready");
    platform::SupervisorProgram fake{testing::test_binary_path(), {"--child", "supervisor_dying_before_its_report"}};

    auto launched = platform::launch_server_supervised_by(standin_command(layout), fake);
    EXPECT_FALSE(launched) << "a second server was started beside the first";
    if (!launched) EXPECT_EQ(launched.error().text, "the process supervisor ended before it reported the server's start");
    auto first = testing::wait_for_pids(pids_file, 1);
    ASSERT_EQ(first.size(), 1u);
    std::this_thread::sleep_for(300ms);
    // The pid file holds the one server the fake started; a direct launch would have replaced it.
    EXPECT_EQ(testing::read_text(pids_file), std::to_string(first[0]) + "\n");
    EXPECT_EQ(testing::read_text(fake_pid_file), std::to_string(first[0]) + "\n");
    testing::kill_process(first[0]);
    if (launched) {
        (void)end_server_tree(*launched->process);
    }
}

TEST(ServerSupervisor, ASupervisorThatFailsItsOwnSetUpLeavesTheLaunchToTheFallback) {
    TempDir dir("supervisor setup failure");
    auto layout = testing::make_layout(dir.path());
    platform::SupervisorProgram fake{testing::test_binary_path(), {"--child", "supervisor_failing_its_setup"}};
    auto launched = platform::launch_server_supervised_by(standin_command(layout), fake);
    ASSERT_TRUE(launched) << launched.error().text;
    EXPECT_FALSE(launched->process->has_job());
    EXPECT_FALSE(launched->process->wait_for_exit(0ms));
    (void)end_server_tree(*launched->process);
}

// A process the supervisor may not kill: the setuid-root copy of this binary takes root's
// credentials for good, writes its pid to the file it is given and sleeps.
MALVEK_CHILD_MODE(root_sleeper) {
    if (setresuid(0, 0, 0) != 0) return 3;
    std::ofstream(args.at(0)) << getpid() << "\n";
    for (;;) pause();
}

// "The shell" as an unprivileged user: starts the sleeper as its server, stops it, says "stopped".
MALVEK_CHILD_MODE(unprivileged_shell_stopping_an_unkillable_server) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
        return 2;
    platform::ServerCommand command;
    command.program = platform::path_from_utf8(args.at(0));
    command.args = {"--child", "root_sleeper", args.at(1)};
    command.working_dir = "/";
    auto launched = platform::launch_server(command);
    if (!launched || !launched->process->has_job()) return 4;
    for (int i = 0; i < 500 && !std::filesystem::exists(args.at(1)); ++i) std::this_thread::sleep_for(10ms);
    platform::write_standard_stream(platform::StandardStream::error,
                                    stop_outcome_line(end_server_tree(*launched->process)));
    platform::write_standard_stream(platform::StandardStream::output, "stopped\n");
    // Ending now would be a server ending by itself to the test's own supervisor, which (as root)
    // would end the sleeper too: this one ends once the test has looked and killed it.
    const pid_t sleeper = pid_t(std::stol(testing::read_text(args.at(1)).value_or("0")));
    while (sleeper > 0 && (kill(sleeper, 0) == 0 || errno == EPERM)) std::this_thread::sleep_for(10ms);
    return 0;
}

TEST(ServerSupervisor, AStopThatCannotKillEveryProcessGoesOnAfterItsDeadlinesAndNamesWhatIsLeft) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a process the supervisor may not kill";
    TempDir dir("unkillable");
    chmod(dir.path().c_str(), 0777);
    auto sleeper = dir.path() / "root-sleeper";
    std::filesystem::copy_file(testing::test_binary_path(), sleeper);
    ASSERT_EQ(chown(sleeper.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(sleeper.c_str(), 04755), 0);
    auto pid_file = dir.path() / "sleeper.pid";

    testing::ChildShell shell("unprivileged_shell_stopping_an_unkillable_server", {text_of(sleeper), text_of(pid_file)});
    bool stopped = shell.wait_for_output("stopped\n", 15s);
    auto sleeper_pid = testing::read_text(pid_file);
    ASSERT_TRUE(sleeper_pid) << "the server never started";
    std::uint32_t pid = std::stoul(*sleeper_pid);
    std::uint32_t keeper = parent_of(pid);
    std::uint32_t supervisor = parent_of(keeper);
    EXPECT_TRUE(stopped) << "the stop waited for a process it cannot end";
    EXPECT_TRUE(testing::process_running(pid)) << "it was killed after all; the case is not reached";
    testing::kill_process(pid);
    shell.read_to_end();
    EXPECT_NE(shell.error.find("[malvek-server] the server's processes did not all end within 3 s; left running: " +
                               std::to_string(pid) + " (root-sleeper)\n"),
              std::string::npos)
        << shell.error;
    // The supervisor, still the subreaper, finishes once the process has gone.
    EXPECT_TRUE(testing::wait_until_gone({keeper, supervisor}, 5s));
}

INSTANTIATE_TEST_SUITE_P(, ServerWithOrWithoutSupervisor, ::testing::Values(platform::JobFault::none, platform::JobFault::create),
                         [](const auto& info) {
                             return info.param == platform::JobFault::none ? "Supervised" : "Direct";
                         });

}  // namespace
}  // namespace malvek
#endif
