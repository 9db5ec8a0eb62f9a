// The server's launch on Linux: through the supervisor program (the "job"), or directly in a
// process group of its own when the supervisor cannot be set up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/marked_processes.hpp"
#include "platform/linux/supervised_launch.hpp"
#include "platform/linux/listener_owner.hpp"
#include "platform/linux/supervisor_protocol.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/std_stream.hpp"

extern char** environ;

namespace malvek::platform {

namespace {

using namespace std::chrono_literals;

// Descriptors the shell keeps are moved above the standard ones (which a shell without a
// terminal may lack) and the ones a child receives are renumbered there, so none collide.
constexpr int first_private_fd = 10;

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd = std::exchange(other.fd, -1);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() { return std::exchange(fd, -1); }
};

enum class Channel { pipe, socket };

// A pipe, or a connected socket pair (the control channel: the shell writes its stop byte with
// send, which never raises SIGPIPE when the supervisor is gone).
Result<std::pair<Fd, Fd>> make_pipe(Channel channel = Channel::pipe) {
    int ends[2];
    const int made = channel == Channel::pipe ? pipe2(ends, O_CLOEXEC)
                                              : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    if (made != 0) return fail(std::strerror(errno));
    Fd read_end(fcntl(ends[0], F_DUPFD_CLOEXEC, first_private_fd));
    Fd write_end(fcntl(ends[1], F_DUPFD_CLOEXEC, first_private_fd));
    ::close(ends[0]);
    ::close(ends[1]);
    if (read_end.fd < 0 || write_end.fd < 0) return fail(std::strerror(errno));
    return std::pair{std::move(read_end), std::move(write_end)};
}

// The shell's environment with `overrides` set on top, in order.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    for (const auto& [name, value] : overrides) {
        std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
        entries.push_back(prefix + value);
    }
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Where a child stands: in the shell's process group, in a group of its own, or in a session of
// its own (out of the reach of a kill of the shell's group and of its terminal).
enum class ChildPlace { shell_group, own_group, own_session };

// The child's signal state is that of a fresh process, whatever the shell blocks or ignores.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    explicit SpawnAttributes(ChildPlace place) {
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (place == ChildPlace::own_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attr, 0);
        } else if (place == ChildPlace::own_session) {
            flags |= POSIX_SPAWN_SETSID;
        }
        posix_spawnattr_setflags(&attr, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

int wait_for(pid_t pid, int options = 0) {
    int status = 0;
    while (waitpid(pid, &status, options) < 0 && errno == EINTR) {
    }
    return status;
}

ServerExit exit_of_status(int status) {
    if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 0, 0};
}

// Waits on `cv` until `done` holds or `limit` passes; a limit too long for the clock means no
// limit at all.
template <class Done>
void wait_within(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
                 Done done) {
    if (limit >= std::chrono::hours(24 * 365)) cv.wait(lock, done);
    else cv.wait_for(lock, limit, done);
}

// The supervisor's death signal follows the thread that started it, not the process: every
// supervisor is started from this one thread, which lives as long as the shell.
class LauncherThread {
public:
    static LauncherThread& instance() {
        static auto* launcher = new LauncherThread;  // never destroyed: its thread never ends
        return *launcher;
    }
    // Runs `task` there and returns when it has run; false when the thread could not start.
    bool run(const std::function<void()>& task) {
        // The main thread lives as long as the process: no need to hand the task over.
        if (gettid() == getpid()) {
            task();
            return true;
        }
        std::unique_lock lock(lock_);
        if (!started_) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            started_ = true;
        }
        bool done = false;
        tasks_.push_back([&] {
            task();
            std::lock_guard finished(lock_);
            done = true;
            finished_.notify_all();
        });
        pending_.notify_one();
        finished_.wait(lock, [&] { return done; });
        return true;
    }

private:
    void serve() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(lock_);
                pending_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex lock_;
    std::condition_variable pending_, finished_;
    std::deque<std::function<void()>> tasks_;
    bool started_ = false;
};

// What the report pipe has told about a running server, shared with the thread that reads it.
struct Supervision {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<ServerExit> exit;  // set once the whole tree is gone, not at the server's own end
    bool tree_gone = false;  // the report pipe has ended: the supervisor and its keeper exited
};

// Reads the reports that follow the start until the pipe ends. The server's exit is told only
// then: a server that ended by itself has its keeper end the rest of its tree first, so whoever
// acts on the exit finds nothing of the server still running.
void read_reports(Fd report, std::shared_ptr<Supervision> supervision, std::string tree_mark) {
    std::optional<ServerExit> reported;
    for (;;) {
        supervisor::Report message{};
        ssize_t got = ::read(report.fd, &message, sizeof message);
        if (got < 0 && errno == EINTR) continue;
        if (got == ssize_t(sizeof message)) {
            if (message.kind == supervisor::exited && !reported) reported = ServerExit{message.a, message.b};
            continue;
        }
        // Gone without a word about the server: both of the pair were killed from outside, and
        // what they left beneath them went to the system. The mark finds it.
        if (!reported) {
            kill_marked_processes(tree_mark);
            reported = ServerExit{0, SIGKILL};
        }
        std::lock_guard lock(supervision->lock);
        supervision->exit = reported;
        supervision->tree_gone = true;
        supervision->changed.notify_all();
        return;
    }
}

// "1234 (sleep), 1240 (helper)": every process beneath `root` but `keeper`, for the log. The
// pids are only read, never signalled.
std::string describe_descendants(pid_t root, pid_t keeper) {
    std::string text;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        pid_t parent = pending.back();
        pending.pop_back();
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        for (pid_t child; children >> child;) {
            pending.push_back(child);
            if (child == keeper) continue;
            std::string name;
            std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
            if (!text.empty()) text += ", ";
            text += std::to_string(child) + " (" + name + ")";
        }
    }
    return text.empty() ? "none listed" : text;
}

// The server beneath the supervisor. Closing the control pipe asks the supervisor to kill the
// whole tree; only when that is not enough does the shell kill anything itself: what carries the
// tree's mark, the supervisor and its keeper included.
class SupervisedServer final : public ServerProcess {
public:
    SupervisedServer(pid_t supervisor, pid_t keeper, pid_t server, Fd control, std::shared_ptr<Supervision> supervision,
                     std::string tree_mark)
        : supervisor_(supervisor),
          keeper_(keeper),
          server_(server),
          control_(std::move(control)),
          supervision_(std::move(supervision)),
          tree_mark_(std::move(tree_mark)) {}
    ~SupervisedServer() override {
        close_control();
        // A supervisor still at work is left to finish on its own.
        reap_supervisor(WNOHANG);
    }
    bool has_job() const override { return true; }
    std::uint32_t pid() const override { return std::uint32_t(server_); }
    // The supervisor's subtree: its keeper takes in whatever leaves the server's.
    Result<ListenerOwner> listener_owner(std::uint16_t port) const override {
        return linux_desktop::listener_in_tree(supervisor_, port);
    }

    void end_tree() override { close_control(); }

    bool wait_for_tree_end(std::chrono::milliseconds limit) override {
        {
            std::unique_lock lock(supervision_->lock);
            wait_within(supervision_->changed, lock, limit, [this] { return supervision_->tree_gone; });
            if (!supervision_->tree_gone) return false;
        }
        reap_supervisor(0);
        return true;
    }

    // The supervisor and its keeper go on as the subreapers of whatever the kill cannot reach.
    void kill_remaining() override {
        close_control();
        const int spared[] = {supervisor_, keeper_};
        kill_marked_processes(tree_mark_, spared);
    }

    // The supervisor, still the subreaper of what is left, names it.
    std::string describe_remaining() override { return describe_descendants(supervisor_, keeper_); }

    std::optional<ServerExit> wait_for_exit(std::chrono::milliseconds limit) override {
        std::unique_lock lock(supervision_->lock);
        wait_within(supervision_->changed, lock, limit, [this] { return supervision_->exit.has_value(); });
        return supervision_->exit;
    }

private:
    // A byte first: the shell asks for the stop, and removes the server's files itself.
    void close_control() {
        std::lock_guard lock(control_lock_);
        if (control_.fd >= 0) (void)!::send(control_.fd, &supervisor::stop_byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        control_.reset();
    }
    void reap_supervisor(int options) {
        std::lock_guard lock(control_lock_);
        if (!supervisor_reaped_ && waitpid(supervisor_, nullptr, options) == supervisor_) supervisor_reaped_ = true;
    }

    pid_t supervisor_;
    pid_t keeper_;
    pid_t server_;
    std::mutex control_lock_;  // the control pipe and the supervisor's reaping
    Fd control_;
    std::shared_ptr<Supervision> supervision_;
    const std::string tree_mark_;
    bool supervisor_reaped_ = false;
};

// A descriptor that becomes readable when the process ends (-1 without pidfds, before Linux 5.3).
int open_pidfd(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

// The server as the shell's own child, leader of its own process group. Until it is reaped its
// pid, and so its group, belong to it alone: the group is what the shell can reach of its tree.
class DirectServer final : public ServerProcess {
public:
    explicit DirectServer(pid_t server) : server_(server), pidfd_(open_pidfd(server)) {}
    ~DirectServer() override {
        std::lock_guard lock(lock_);
        if (!reaped_) waitpid(server_, nullptr, WNOHANG);
    }
    bool has_job() const override { return false; }
    std::uint32_t pid() const override { return std::uint32_t(server_); }
    Result<ListenerOwner> listener_owner(std::uint16_t port) const override {
        return linux_desktop::listener_in_tree(server_, port);
    }

    void end_tree() override { kill_group(); }
    void kill_remaining() override { kill_group(); }

    bool wait_for_tree_end(std::chrono::milliseconds limit) override {
        const auto deadline = deadline_after(limit);
        for (;;) {
            {
                std::lock_guard lock(lock_);
                if (reaped_) return true;
                int status = 0;
                pid_t reaped = waitpid(server_, &status, WNOHANG);
                if (reaped == server_ || (reaped < 0 && errno != EINTR)) {
                    if (reaped == server_) exit_ = exit_of_status(status);
                    reaped_ = true;
                    return true;
                }
            }
            if (!await_end_until(deadline)) return false;
        }
    }

    std::string describe_remaining() override {
        std::lock_guard lock(lock_);
        return reaped_ ? "none listed" : std::to_string(server_) + " (the server)";
    }

    std::optional<ServerExit> wait_for_exit(std::chrono::milliseconds limit) override {
        // The end is seen without reaping the server: wait_for_tree_end still finds it.
        const auto deadline = deadline_after(limit);
        for (;;) {
            {
                std::unique_lock lock(lock_);
                if (exit_) return exit_;
                siginfo_t info{};
                if (waitid(P_PID, id_t(server_), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == server_) {
                    // What it started ends with it. Unreaped, it still holds its group's id.
                    kill(-server_, SIGKILL);
                    return info.si_code == CLD_EXITED ? ServerExit{info.si_status, 0} : ServerExit{0, info.si_status};
                }
            }
            if (!await_end_until(deadline)) return std::nullopt;
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    static Clock::time_point deadline_after(std::chrono::milliseconds limit) {
        return Clock::now() + std::min(limit, std::chrono::milliseconds(24h * 365));
    }

    void kill_group() {
        std::lock_guard lock(lock_);
        if (reaped_) return;
        kill(-server_, SIGKILL);
        kill(server_, SIGKILL);
    }

    // Blocks until the server has ended or `deadline` passed; false once it has passed.
    bool await_end_until(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return false;
        int timeout_ms = int(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        if (pidfd_.fd >= 0) {
            pollfd ended{pidfd_.fd, POLLIN, 0};
            while (poll(&ended, 1, timeout_ms) < 0 && errno == EINTR) {
            }
            return true;
        }
        // Without pidfds (kernels before 5.3): a look every 10 ms.
        std::this_thread::sleep_for(std::min(10ms, std::chrono::milliseconds(timeout_ms)));
        return true;
    }

    pid_t server_;
    Fd pidfd_;
    std::mutex lock_;
    std::optional<ServerExit> exit_;
    bool reaped_ = false;
};

struct ChildStreams {
    Fd output_read, output_write, error_read, error_write;
};

LaunchedServer launched(std::unique_ptr<ServerProcess> process, ChildStreams& streams) {
    streams.output_write.reset();
    streams.error_write.reset();
    return LaunchedServer{std::move(process), PipeReader(streams.output_read.release()),
                          PipeReader(streams.error_read.release())};
}

Result<LaunchedServer> launch_direct(const ServerCommand& command, ChildStreams streams) {
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, streams.output_write.fd, 1);
    posix_spawn_file_actions_adddup2(&files.actions, streams.error_write.fd, 2);
    posix_spawn_file_actions_addchdir_np(&files.actions, command.working_dir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
    SpawnAttributes attributes(ChildPlace::own_group);

    std::vector<std::string> argv_strings{command.program.native()};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    auto argv = pointers_to(argv_strings);
    auto env_strings = environment_with(command.environment);
    auto envp = pointers_to(env_strings);

    pid_t pid = 0;
    int error = posix_spawn(&pid, command.program.c_str(), &files.actions, &attributes.attr, argv.data(), envp.data());
    if (error != 0) return fail(command.program.native() + ": " + std::strerror(error));
    return launched(std::make_unique<DirectServer>(pid), streams);
}

// Starts the supervisor. Nothing (and the streams untouched) when it could not be set up and no
// server was started; an error when the server could not be started, or may have been.
Result<std::optional<LaunchedServer>> launch_supervised(const ServerCommand& command, ChildStreams& streams,
                                                        const SupervisorProgram& supervisor_program) {
    auto control = make_pipe(Channel::socket);
    auto report = make_pipe();
    if (!control || !report) return std::optional<LaunchedServer>{};
    auto& [control_read, control_write] = *control;
    auto& [report_read, report_write] = *report;

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, streams.output_write.fd, 1);
    posix_spawn_file_actions_adddup2(&files.actions, streams.error_write.fd, 2);
    posix_spawn_file_actions_adddup2(&files.actions, control_read.fd, supervisor::control_fd);
    posix_spawn_file_actions_adddup2(&files.actions, report_write.fd, supervisor::report_fd);
    SpawnAttributes attributes(ChildPlace::own_session);

    std::vector<std::string> argv_strings{supervisor_program.path.native()};
    argv_strings.insert(argv_strings.end(), supervisor_program.leading_args.begin(),
                        supervisor_program.leading_args.end());
    argv_strings.insert(argv_strings.end(), {std::to_string(getpid()), command.working_dir.native(),
                                             std::to_string(command.files_of_the_server.size())});
    for (const auto& file : command.files_of_the_server) argv_strings.push_back(file.native());
    argv_strings.push_back(command.program.native());
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    auto argv = pointers_to(argv_strings);
    std::string tree_mark = new_tree_mark();
    auto environment = command.environment;
    environment.emplace_back(tree_mark_variable, tree_mark);
    auto env_strings = environment_with(environment);
    auto envp = pointers_to(env_strings);

    pid_t supervisor_pid = 0;
    int spawn_error = ENOENT;
    bool ran = LauncherThread::instance().run([&] {
        spawn_error = posix_spawn(&supervisor_pid, supervisor_program.path.c_str(), &files.actions, &attributes.attr,
                                  argv.data(), envp.data());
    });
    if (!ran || spawn_error != 0) return std::optional<LaunchedServer>{};
    control_read.reset();
    report_write.reset();

    supervisor::Report result{};
    ssize_t got;
    do got = ::read(report_read.fd, &result, sizeof result);
    while (got < 0 && errno == EINTR);
    bool reported = got == ssize_t(sizeof result);

    if (reported && result.kind == supervisor::started) {
        auto supervision = std::make_shared<Supervision>();
        try {
            std::thread(read_reports, std::move(report_read), supervision, tree_mark).detach();
        } catch (const std::system_error& e) {
            control_write.reset();  // the supervisor ends the server
            wait_for(supervisor_pid);
            return fail(std::string("cannot start the thread that watches the server: ") + e.what());
        }
        return std::optional<LaunchedServer>{launched(
            std::make_unique<SupervisedServer>(supervisor_pid, pid_t(result.b), pid_t(result.a),
                                               std::move(control_write), supervision, tree_mark),
            streams)};
    }
    // Without a report the supervisor may have died after starting a server: it is ended here
    // (its keeper then ends that server), and no second server is ever started beside it.
    if (!reported) kill(supervisor_pid, SIGKILL);
    control_write.reset();
    wait_for(supervisor_pid);
    if (!reported) return fail("the process supervisor ended before it reported the server's start");
    switch (result.kind) {
        case supervisor::setup_failed: return std::optional<LaunchedServer>{};  // no server was started
        case supervisor::exec_failed: return fail(command.program.native() + ": " + std::strerror(result.a));
        case supervisor::chdir_failed: return fail(command.working_dir.native() + ": " + std::strerror(result.a));
        default: return fail("the process supervisor sent an unknown report");
    }
}

Result<LaunchedServer> launch(const ServerCommand& command, const SupervisorProgram* supervisor_program) {
    auto output = make_pipe();
    if (!output) return std::unexpected(output.error());
    auto error = make_pipe();
    if (!error) return std::unexpected(error.error());
    ChildStreams streams{std::move(output->first), std::move(output->second), std::move(error->first),
                         std::move(error->second)};

    if (supervisor_program) {
        auto supervised = launch_supervised(command, streams, *supervisor_program);
        if (!supervised) return std::unexpected(supervised.error());
        if (*supervised) return std::move(**supervised);
    }
    write_standard_stream(StandardStream::error,
                          "[malvek-server] the process supervisor could not be started; the server runs "
                          "without it\n");
    return launch_direct(command, std::move(streams));
}

}  // namespace

SupervisorProgram default_supervisor_program() {
    // Without its own path the shell cannot find it: an empty path fails to start, and the launch
    // takes its fallback.
    auto exe = executable_path();
    if (!exe) return {};
    return SupervisorProgram{exe->parent_path() / supervisor::program_name, {}};
}

void PipeReader::close() {
    if (handle_ >= 0) ::close(int(handle_));
    handle_ = -1;
}

Result<std::size_t> PipeReader::read(std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(int(handle_), buffer.data(), buffer.size());
        if (n >= 0) return std::size_t(n);
        if (errno != EINTR) return fail(std::strerror(errno));
    }
}

Result<LaunchedServer> launch_server(const ServerCommand& command, JobFault fault) {
    if (fault != JobFault::none) return launch(command, nullptr);
    auto supervisor_program = default_supervisor_program();
    return launch(command, &supervisor_program);
}

Result<LaunchedServer> launch_server_supervised_by(const ServerCommand& command, const SupervisorProgram& supervisor) {
    return launch(command, &supervisor);
}

}  // namespace malvek::platform
