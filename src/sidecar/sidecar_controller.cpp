#include "sidecar/sidecar_controller.hpp"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/text.hpp"
#include "sidecar/output_forwarder.hpp"
#include "sidecar/sidecar_launch.hpp"

namespace malvek {

namespace {

void remove_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

SidecarController::SidecarController(std::filesystem::path port_file, std::filesystem::path pid_file,
                                     std::unique_ptr<platform::ServerProcess> server)
    : port_file_(std::move(port_file)), pid_file_(std::move(pid_file)), server_(std::move(server)) {}

std::shared_ptr<SidecarController> SidecarController::spawn(const std::filesystem::path& interpreter,
                                                            const std::filesystem::path& app_dir,
                                                            const std::filesystem::path& data_dir,
                                                            const std::filesystem::path& port_file,
                                                            std::string_view version_text,
                                                            std::optional<std::string_view> release_target) {
    return SidecarLaunch::spawn(interpreter, app_dir, data_dir, port_file, version_text, release_target, {});
}

std::shared_ptr<SidecarController> SidecarLaunch::spawn(const std::filesystem::path& interpreter,
                                                        const std::filesystem::path& app_dir,
                                                        const std::filesystem::path& data_dir,
                                                        const std::filesystem::path& port_file,
                                                        std::string_view version_text,
                                                        std::optional<std::string_view> release_target,
                                                        const SidecarLaunchOptions& options) {
    std::filesystem::path pid_file = data_dir / "storage" / "runtime" / "server.pid";

    // A port file left by an earlier run must never be read as this run's port.
    remove_quietly(port_file);
    remove_quietly(pid_file);

    auto port_file_text = platform::path_to_utf8(port_file);
    auto data_dir_text = port_file_text ? platform::path_to_utf8(data_dir) : std::nullopt;
    if (!port_file_text || !data_dir_text) fatal("non-utf8 data dir path");

    platform::ServerCommand command;
    command.program = interpreter;
    command.args = {"artisan", "app:serve-local-api", "--port-file", *port_file_text};
    command.working_dir = app_dir;
    command.environment = {
        {"MALVEK_DATA_DIR", *data_dir_text},
        {"MALVEK_APP_VERSION", std::string(version_text)},
        {"MALVEK_RELEASE_TARGET", std::string(release_target.value_or("unknown"))},
    };

    auto launched = platform::launch_server(command, options.job_fault);
    if (!launched) fatal("failed to spawn the php interpreter", launched.error().text);

    start_output_forwarder(std::move(launched->output), platform::StandardStream::output);
    start_output_forwarder(std::move(launched->error), platform::StandardStream::error);

    return std::shared_ptr<SidecarController>(
        new SidecarController(port_file, std::move(pid_file), std::move(launched->process)));
}

std::unique_lock<std::mutex> SidecarController::lock_stop() const {
    try {
        return std::unique_lock(stop_lock_);
    } catch (const std::system_error& e) {
        fatal("stop_lock poisoned", e.what());
    }
}

std::unique_lock<std::mutex> SidecarController::lock_inner() {
    try {
        return std::unique_lock(inner_);
    } catch (const std::system_error& e) {
        fatal("sidecar inner lock poisoned", e.what());
    }
}

void SidecarController::stop() {
    {
        auto lock = lock_stop();
        stop_requested_ = true;
        stop_cv_.notify_all();
    }
    std::unique_ptr<platform::ServerProcess> server;
    {
        auto lock = lock_inner();
        server = std::move(server_);
    }
    if (!server) return;  // an earlier call did the work, or is doing it now

    // No lock is held from here on: waiters were woken above and never wait for the kill.
    server->kill_tree();
    server->wait();
    remove_quietly(port_file_);
    remove_quietly(pid_file_);
    server.reset();  // closes the server's handles
}

bool SidecarController::is_stopping() const {
    auto lock = lock_stop();
    return stop_requested_;
}

bool SidecarController::wait_for_stop(std::chrono::nanoseconds timeout) const {
    using Clock = std::chrono::steady_clock;
    auto lock = lock_stop();
    if (stop_requested_) return true;
    const auto started = Clock::now();
    // A timeout too long for the clock to express means waiting until a stop comes.
    const bool unbounded = timeout > Clock::time_point::max() - started;
    try {
        while (!stop_requested_) {
            if (unbounded) {
                stop_cv_.wait(lock);
                continue;
            }
            auto elapsed = Clock::now() - started;
            if (elapsed >= timeout) break;
            // A wake-up without a stop goes back to waiting for the time that remains.
            stop_cv_.wait_for(lock, timeout - elapsed);
        }
    } catch (const std::system_error& e) {
        fatal("stop_cv wait failed", e.what());
    }
    return stop_requested_;
}

SidecarController::~SidecarController() { stop(); }

void SidecarLaunch::wake_without_stop(const SidecarController& controller) {
    auto lock = controller.lock_stop();
    controller.stop_cv_.notify_all();
}

std::optional<std::uint32_t> SidecarLaunch::server_pid(SidecarController& controller) {
    auto lock = controller.lock_inner();
    if (!controller.server_) return std::nullopt;
    return controller.server_->pid();
}

bool SidecarLaunch::has_job(SidecarController& controller) {
    auto lock = controller.lock_inner();
    return controller.server_ && controller.server_->has_job();
}

}  // namespace malvek
