/*
 * Launches the server, hands its output pipes to forwarders and keeps its record until a stop. The
 * record sits behind one mutex that is held only to copy, take or briefly query it, so long waits
 * and the ending of the process tree run unlocked. The stop signal has a lock of its own and is
 * raised before the record is taken, which lets the exit watcher tell a stop from a server that
 * ended by itself.
 */
#include "sidecar/sidecar_controller.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/std_stream.hpp"
#include "sidecar/launch_token.hpp"
#include "sidecar/output_forwarder.hpp"
#include "sidecar/server_stop.hpp"
#include "sidecar/server_command.hpp"

namespace malvek {

namespace {

// Uses the error_code overload, so a missing file or a failed delete raises no exception; stop()
// also runs from the destructor, where one would end the program.
void remove_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

SidecarController::SidecarController(std::filesystem::path port_file, std::filesystem::path pid_file,
                                     std::string launch_token, std::shared_ptr<platform::ServerProcess> server)
    : port_file_(std::move(port_file)),
      pid_file_(std::move(pid_file)),
      launch_token_(std::move(launch_token)),
      server_(std::move(server)) {}

Result<std::shared_ptr<SidecarController>> SidecarController::spawn(const ServerPaths& paths,
                                                                    std::string_view version_text,
                                                                    std::optional<std::string_view> release_target) {
    return spawn_for_testing(paths, version_text, release_target, platform::JobFault::none);
}

Result<std::shared_ptr<SidecarController>> SidecarController::spawn_for_testing(
    const ServerPaths& paths, std::string_view version_text, std::optional<std::string_view> release_target,
    platform::JobFault job_fault) {
    std::filesystem::path pid_file = paths.data_dir / "storage" / "runtime" / "server.pid";

    // A port file left by an earlier run must never be read as this run's port.
    remove_quietly(paths.port_file);
    remove_quietly(pid_file);

    auto token = make_launch_token();
    if (!token) return std::unexpected(Error{token.error().kind, token.error().code,
                                             "no launch secret for the server: " + token.error().text});
    auto command = server_command(paths, version_text, release_target, *token);
    if (!command) return std::unexpected(command.error());
    command->files_of_the_server = {paths.port_file, pid_file};

    auto launched = platform::launch_server(*command, job_fault);
    if (!launched) {
        Error error = launched.error();
        error.text = "failed to spawn the php interpreter: " + error.text;
        return std::unexpected(std::move(error));
    }

    // The controller owns the server from here on, so that a failure below still stops it.
    std::shared_ptr<SidecarController> controller(
        new SidecarController(paths.port_file, std::move(pid_file), std::move(*token), std::move(launched->process)));
    // The pairs hold pointers to the pipes, so that each pipe can be moved into the forwarder that
    // will own it.
    for (auto [pipe, stream] : {std::pair{&launched->output, platform::StandardStream::output},
                                std::pair{&launched->error, platform::StandardStream::error}}) {
        if (auto started = start_output_forwarder(std::move(*pipe), stream, controller->output_tail_); !started) {
            // The first forwarder may already be running when the second fails; stopping here ends
            // the server before the caller sees the error.
            controller->stop();
            return std::unexpected(started.error());
        }
    }
    return controller;
}

std::unique_lock<std::mutex> SidecarController::lock_inner() const {
    try {
        return std::unique_lock(inner_);
    } catch (const std::system_error& e) {
        fatal("sidecar inner lock poisoned", e.what());
    }
}

void SidecarController::stop() {
    // Must come before the server is ended: the watcher looks at this signal when its wait
    // returns, and would otherwise report the stop as the server's own exit.
    stop_signal_->raise();
    std::shared_ptr<platform::ServerProcess> server;
    {
        auto lock = lock_inner();
        // Moving the pointer out leaves `server_` null, so of several callers just one gets the
        // server, and the queries below answer as for a stopped one.
        server = std::move(server_);
    }
    if (!server) return;  // an earlier call did the work, or is doing it now

    // No lock is held from here on: waiters were woken above and never wait for the kill.
    const StopOutcome outcome = end_server_tree(*server);
    if (std::string line = stop_outcome_line(outcome); !line.empty())
        (void)platform::write_standard_stream(platform::StandardStream::error, line);
    remove_quietly(port_file_);
    remove_quietly(pid_file_);
    server.reset();  // closes the server's handles (the exit watcher lets go of them as it ends)
}

// After an explicit stop() this finds no server and returns at once; otherwise it may block for
// both stop deadlines, 3 s by default.
SidecarController::~SidecarController() { stop(); }

std::string server_exit_text(const platform::ServerExit& exit) {
    // A signal other than 0 wins over the code: signal 9 with code 0 reads "signal 9".
    if (exit.signal != 0) return "signal " + std::to_string(exit.signal);
    return "exit status " + std::to_string(exit.code);
}

std::optional<std::string> SidecarController::server_exit_text() const {
    auto lock = lock_inner();
    if (!server_) return std::nullopt;
    // A zero timeout only polls, which is why it may run under the lock.
    auto exit = server_->wait_for_exit(std::chrono::milliseconds(0));
    if (!exit) return std::nullopt;
    // Qualified because the member of the same name hides the free function here.
    return malvek::server_exit_text(*exit);
}

Result<> SidecarController::watch_for_server_exit(std::function<void(platform::ServerExit server_exit)> on_exit) {
    std::shared_ptr<platform::ServerProcess> server;
    {
        auto lock = lock_inner();
        server = server_;
    }
    if (!server) return {};  // stopped already
    try {
        // Captures shared pointers and the callback but not `this`, so the detached thread may
        // outlive the controller; whatever `on_exit` refers to must outlive it too.
        std::thread([server = std::move(server), stop = stop_signal_, on_exit = std::move(on_exit)] {
            for (;;) {
                // Wakes when the server ends, whoever ends it; a stop raises its signal first.
                auto exit = server->wait_for_exit(std::chrono::hours(1));
                if (stop->is_raised()) return;
                // An hour that passes without an exit gives no value here, and the loop waits
                // again.
                if (exit) return on_exit(*exit);
            }
        }).detach();
        return {};
    } catch (const std::system_error& e) {
        return fail(std::string("failed to spawn the server exit watcher: ") + e.what());
    }
}

Result<platform::ListenerOwner> SidecarController::listener_owner(std::uint16_t port) const {
    std::shared_ptr<platform::ServerProcess> server;
    {
        auto lock = lock_inner();
        // The copy keeps the record alive while the lookup runs without the lock, even if a stop
        // takes it meanwhile.
        server = server_;
    }
    if (!server) return fail(ErrorKind::unavailable, "the server has been stopped");
    return server->listener_owner(port);
}

std::optional<std::uint32_t> SidecarController::server_pid_for_testing() {
    auto lock = lock_inner();
    if (!server_) return std::nullopt;
    return server_->pid();
}

bool SidecarController::has_job_for_testing() {
    auto lock = lock_inner();
    return server_ && server_->has_job();
}

}  // namespace malvek
