// The server's launch on Linux: through the supervisor (the "job"), or directly in a process group
// of its own when the supervisor cannot be set up.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/supervisor_protocol.hpp"
#include "platform/process.hpp"
#include "platform/std_stream.hpp"

extern char** environ;

namespace malvek::platform {

namespace {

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

Result<std::pair<Fd, Fd>> make_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return fail(std::strerror(errno));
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

// The child's signal state is that of a fresh process, whatever the shell blocks or ignores.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    explicit SpawnAttributes(bool own_process_group) {
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_process_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attr, 0);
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

void wait_for(pid_t pid, int* status = nullptr) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// The server beneath the supervisor. Closing the control pipe asks the supervisor to kill the
// whole tree; it exits once nothing is left.
class SupervisedServer final : public ServerProcess {
public:
    SupervisedServer(pid_t supervisor, pid_t server, Fd control)
        : supervisor_(supervisor), server_(server), control_(std::move(control)) {}
    ~SupervisedServer() override {
        control_.reset();
        if (!supervisor_reaped_) wait_for(supervisor_);
    }
    bool has_job() const override { return true; }
    std::uint32_t pid() const override { return std::uint32_t(server_); }

    void kill_tree() override {
        control_.reset();
        int status = 0;
        wait_for(supervisor_, &status);
        supervisor_reaped_ = true;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        // The supervisor was gone before the stop (killed from outside): end what is left by the
        // server's process group and pid.
        kill(-server_, SIGKILL);
        kill(server_, SIGKILL);
    }
    // The supervisor has reaped the whole tree before it exited.
    void wait() override {}
    // Not reported by this supervisor: the wait passes without an answer.
    std::optional<ServerExit> wait_for_exit(std::chrono::milliseconds limit) override {
        std::this_thread::sleep_for(limit);
        return std::nullopt;
    }

private:
    pid_t supervisor_;
    pid_t server_;
    Fd control_;
    bool supervisor_reaped_ = false;
};

// The server as the shell's own child, leader of its own process group.
class DirectServer final : public ServerProcess {
public:
    explicit DirectServer(pid_t server) : server_(server) {}
    ~DirectServer() override {
        if (!reaped_) waitpid(server_, nullptr, WNOHANG);
    }
    bool has_job() const override { return false; }
    std::uint32_t pid() const override { return std::uint32_t(server_); }

    void kill_tree() override {
        if (reaped_) return;
        // Until it is reaped the server's pid, and so its group, cannot be reused.
        kill(-server_, SIGKILL);
        kill(server_, SIGKILL);
    }
    void wait() override {
        if (reaped_) return;
        wait_for(server_);
        reaped_ = true;
    }
    // Not looked for without a supervisor: the wait passes without an answer.
    std::optional<ServerExit> wait_for_exit(std::chrono::milliseconds limit) override {
        std::this_thread::sleep_for(limit);
        return std::nullopt;
    }

private:
    pid_t server_;
    bool reaped_ = false;
};

struct ChildStreams {
    Fd output_read, output_write, error_read, error_write;
};

Result<LaunchedServer> launch_direct(const ServerCommand& command, ChildStreams streams) {
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, streams.output_write.fd, 1);
    posix_spawn_file_actions_adddup2(&files.actions, streams.error_write.fd, 2);
    posix_spawn_file_actions_addchdir_np(&files.actions, command.working_dir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
    SpawnAttributes attributes(true);

    std::vector<std::string> argv_strings{command.program.native()};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    auto argv = pointers_to(argv_strings);
    auto env_strings = environment_with(command.environment);
    auto envp = pointers_to(env_strings);

    pid_t pid = 0;
    int error = posix_spawn(&pid, command.program.c_str(), &files.actions, &attributes.attr, argv.data(), envp.data());
    if (error != 0) return fail(std::strerror(error));
    return LaunchedServer{std::make_unique<DirectServer>(pid), PipeReader(streams.output_read.release()),
                          PipeReader(streams.error_read.release())};
}

// Starts the supervisor. Nothing (and the streams untouched) when it could not be set up; an error
// when the server itself could not be started.
Result<std::optional<LaunchedServer>> launch_supervised(const ServerCommand& command, ChildStreams& streams) {
    auto control = make_pipe();
    auto report = make_pipe();
    if (!control || !report) return std::optional<LaunchedServer>{};
    auto& [control_read, control_write] = *control;
    auto& [report_read, report_write] = *report;

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, streams.output_write.fd, 1);
    posix_spawn_file_actions_adddup2(&files.actions, streams.error_write.fd, 2);
    posix_spawn_file_actions_adddup2(&files.actions, control_read.fd, 3);
    posix_spawn_file_actions_adddup2(&files.actions, report_write.fd, 4);
    SpawnAttributes attributes(false);

    std::vector<std::string> argv_strings{"/proc/self/exe", supervisor::marker, std::to_string(getpid()), "3", "4",
                                          command.working_dir.native(), command.program.native()};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    auto argv = pointers_to(argv_strings);
    auto env_strings = environment_with(command.environment);
    auto envp = pointers_to(env_strings);

    pid_t supervisor_pid = 0;
    // The supervisor's death signal follows the thread that starts it: the caller's.
    if (posix_spawn(&supervisor_pid, "/proc/self/exe", &files.actions, &attributes.attr, argv.data(), envp.data()) != 0)
        return std::optional<LaunchedServer>{};
    control_read.reset();
    report_write.reset();

    supervisor::Report result{};
    ssize_t got;
    do got = ::read(report_read.fd, &result, sizeof result);
    while (got < 0 && errno == EINTR);

    if (got == sizeof result && result.kind == supervisor::ReportKind::started) {
        streams.output_write.reset();
        streams.error_write.reset();
        return std::optional<LaunchedServer>{LaunchedServer{
            std::make_unique<SupervisedServer>(supervisor_pid, pid_t(result.value), std::move(control_write)),
            PipeReader(streams.output_read.release()), PipeReader(streams.error_read.release())}};
    }
    // The supervisor exits after any other report; one that said nothing is ended here.
    if (got != sizeof result) kill(supervisor_pid, SIGKILL);
    wait_for(supervisor_pid);
    if (got == sizeof result && result.kind == supervisor::ReportKind::exec_failed)
        return fail(std::strerror(result.value));
    if (got == sizeof result && result.kind == supervisor::ReportKind::chdir_failed)
        return fail(command.working_dir.native() + ": " + std::strerror(result.value));
    return std::optional<LaunchedServer>{};
}

}  // namespace

// Any executable that can start the supervisor can become it: the supervisor is this executable
// re-run, and it takes over before the libraries initialise.
__attribute__((section(".preinit_array"), used)) static void (*const supervisor_before_libraries)(int, char**, char**) =
    supervisor::run_if_requested_before_libraries;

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
    auto output = make_pipe();
    if (!output) return std::unexpected(output.error());
    auto error = make_pipe();
    if (!error) return std::unexpected(error.error());
    ChildStreams streams{std::move(output->first), std::move(output->second), std::move(error->first),
                         std::move(error->second)};

    if (fault == JobFault::none) {
        auto supervised = launch_supervised(command, streams);
        if (!supervised) return std::unexpected(supervised.error());
        if (*supervised) return std::move(**supervised);
    }
    write_standard_stream(StandardStream::error,
                          "[malvek-server] the process supervisor could not be started; the server runs "
                          "without it\n");
    return launch_direct(command, std::move(streams));
}

}  // namespace malvek::platform
#endif
