#pragma once
// Child processes of the shell: the server's launch bound to a job, its output pipes, and the end
// of its whole process tree. On Windows the job is a job object; on Linux it is a small supervisor
// program beside the shell's executable that kills everything beneath it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace malvek::platform {

// The read end of a pipe, owned; closed when destroyed.
class PipeReader {
public:
    explicit PipeReader(std::intptr_t handle) : handle_(handle) {}
    PipeReader(PipeReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();

    // Blocks for at least one byte; 0 means the end of the stream (every writer has closed it).
    Result<std::size_t> read(std::span<char> buffer);

private:
    void close();
    std::intptr_t handle_;
};

struct ServerCommand {
    std::filesystem::path program;
    std::vector<std::string> args;  // UTF-8
    std::filesystem::path working_dir;
    // Set on top of the shell's own environment, in this order; nothing is removed.
    std::vector<std::pair<std::string, std::string>> environment;
    // Files the server leaves that name it (its port and pid files): removed by the job once the
    // tree has ended when the shell vanished without a stop (Linux: the supervisor). After a stop
    // the shell removes them itself.
    std::vector<std::filesystem::path> files_of_the_server;
};

// A job step to fail on purpose, so that tests can reach the launch without a job.
enum class JobFault { none, create, set_limits, assign };

// How the server ended.
struct ServerExit {
    int code = 0;    // exit status (Windows: the process exit code)
    int signal = 0;  // Linux: the signal that ended it, 0 when it exited by itself; always 0 on Windows
};

// Who holds a listening socket.
enum class ListenerOwner {
    server,   // the server or a process it started
    other,    // another program
    unknown,  // the system names no owner (Wine's TCP table gives every socket process 0)
};

// The running server with its job, or without one when the job could not be set up. The stop's
// primitives (the shell's one stop policy is in sidecar/server_stop.hpp): each returns at once or
// within its limit, on every OS, whatever the tree does.
class ServerProcess {
public:
    virtual ~ServerProcess() = default;  // closes the handles
    virtual bool has_job() const = 0;
    virtual std::uint32_t pid() const = 0;
    // Asks the job to end the server with every process it started (without a job: the server's
    // process tree as far as the system tells it). Returns at once; failures are ignored.
    virtual void end_tree() = 0;
    // True once the server and every process of its job have ended; false when `limit` passed
    // first. Any thread.
    virtual bool wait_for_tree_end(std::chrono::milliseconds limit) = 0;
    // Kills what is left of the tree by the shell's own means, not the job's. Returns at once.
    virtual void kill_remaining() = 0;
    // What of the tree still runs, for the log: "1234 (sleep), 1240 (helper)", or "none listed".
    virtual std::string describe_remaining() = 0;
    // Blocks until the server has ended or `limit` has passed: its exit once it has ended, nothing
    // while it runs. Any thread, also while another thread ends the tree or waits for it; never
    // consumes anything the other primitives need. A limit of zero only looks. With a job, the
    // exit is told once the rest of the tree has ended too.
    virtual std::optional<ServerExit> wait_for_exit(std::chrono::milliseconds limit) = 0;
    // Whose is the socket listening on 127.0.0.1:`port`, so that the launch secret goes to
    // nobody but the server: on Linux the listening socket is among the tree's descriptors; on
    // Windows the TCP table's owning process is in the job (the server itself without one). An
    // error when nothing listens there or the system's tables cannot be read.
    virtual Result<ListenerOwner> listener_owner(std::uint16_t port) const = 0;
};

struct LaunchedServer {
    std::unique_ptr<ServerProcess> process;
    PipeReader output;  // the server's standard output
    PipeReader error;   // the server's standard error
};

// Starts the server, running, with standard input from the null device, standard output and
// standard error into two new pipes and no window, and binds it to a job. A job failure writes one
// "[malvek-server] ..." line to standard error and the server runs without a job. The error is the
// system's reason why the process could not be created.
Result<LaunchedServer> launch_server(const ServerCommand& command, JobFault fault = JobFault::none);

}  // namespace malvek::platform
