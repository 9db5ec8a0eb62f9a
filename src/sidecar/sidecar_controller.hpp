#pragma once
// The one owner of the local server process: launch, stop signal, stop.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/process.hpp"
#include "sidecar/output_tail.hpp"
#include "sidecar/stop_signal.hpp"

namespace malvek {

// Where the server is and where it keeps its files.
struct ServerPaths {
    std::filesystem::path interpreter;
    std::filesystem::path app_dir;
    std::filesystem::path data_dir;
    std::filesystem::path port_file;
};

// "exit status 255", or "signal 9" for a server that a signal ended.
std::string server_exit_text(const platform::ServerExit& exit);

class SidecarController {
public:
    // Launches the server (deleting stale port and pid files first) with its output forwarded.
    // The error's text is the whole message start-up ends with.
    static Result<std::shared_ptr<SidecarController>> spawn(const ServerPaths& paths, std::string_view version_text,
                                                            std::optional<std::string_view> release_target);
    // The same, failing the given job step on purpose to reach the launch without a job.
    static Result<std::shared_ptr<SidecarController>> spawn_for_testing(
        const ServerPaths& paths, std::string_view version_text, std::optional<std::string_view> release_target,
        platform::JobFault job_fault);

    // Ends the server with every process it started, deletes the port and pid files and raises
    // the stop signal first. Only the first call does the work; any thread.
    void stop();
    bool is_stopping() const { return stop_signal_->is_raised(); }
    // True as soon as a stop has been requested; false when `timeout` passed without one.
    bool wait_for_stop(std::chrono::nanoseconds timeout) const { return stop_signal_->wait(timeout); }
    // For whoever must end with the server; it outlives the controller.
    std::shared_ptr<const StopSignal> stop_signal() const { return stop_signal_; }

    // How the server ended ("exit status 255", "signal 9"), once it has ended by itself; nothing
    // while it runs and once a stop has taken it. Never blocks.
    std::optional<std::string> server_exit_text() const;

    // This launch's secret, which the server got as MALVEK_LAUNCH_TOKEN; every request of the
    // shell's to the server carries it as the cookie "malvek_launch".
    const std::string& launch_token() const { return launch_token_; }

    // The last lines the server wrote (without their prefix), oldest first.
    std::vector<std::string> recent_output() const { return output_tail_->lines(); }

    // Calls `on_exit` once, on a thread of its own, with how the server ended, as soon as it ends
    // by itself; never for the end that a stop brings.
    Result<> watch_for_server_exit(std::function<void(platform::ServerExit server_exit)> on_exit);

    // Whose is the socket listening on 127.0.0.1:`port`: the server's (its process tree's) or
    // another program's, checked before any request carries the launch secret. An error when
    // nothing listens there or the server is gone.
    Result<platform::ListenerOwner> listener_owner(std::uint16_t port) const;

    // The server's process id and whether it has a job, while the controller holds it.
    std::optional<std::uint32_t> server_pid_for_testing();
    bool has_job_for_testing();

    ~SidecarController();  // stops the server

private:
    SidecarController(std::filesystem::path port_file, std::filesystem::path pid_file, std::string launch_token,
                      std::shared_ptr<platform::ServerProcess> server);

    std::unique_lock<std::mutex> lock_inner() const;

    const std::filesystem::path port_file_;
    const std::filesystem::path pid_file_;
    const std::string launch_token_;
    const std::shared_ptr<StopSignal> stop_signal_ = std::make_shared<StopSignal>();
    const std::shared_ptr<OutputTail> output_tail_ = std::make_shared<OutputTail>();

    // "sidecar inner lock": the running server's record, present until the first stop takes it.
    // Never held together with the stop signal's lock.
    mutable std::mutex inner_;
    // Shared with the exit watcher, which may still wait on it while a stop ends it.
    std::shared_ptr<platform::ServerProcess> server_;
};

}  // namespace malvek
