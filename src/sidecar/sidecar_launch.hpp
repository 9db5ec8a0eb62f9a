#pragma once
// The launch behind SidecarController::spawn, with options that only tests use.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/process.hpp"
#include "sidecar/sidecar_controller.hpp"

namespace malvek {

struct SidecarLaunchOptions {
    // Fails the given job step on purpose, to reach the launch without a job.
    platform::JobFault job_fault = platform::JobFault::none;
};

struct SidecarLaunch {
    static std::shared_ptr<SidecarController> spawn(const std::filesystem::path& interpreter,
                                                    const std::filesystem::path& app_dir,
                                                    const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& port_file,
                                                    std::string_view version_text,
                                                    std::optional<std::string_view> release_target,
                                                    const SidecarLaunchOptions& options);

    // Wakes the waiters of the stop signal without a stop, as a spurious wake-up would.
    static void wake_without_stop(const SidecarController& controller);
    // The server's process id, while the controller holds it.
    static std::optional<std::uint32_t> server_pid(SidecarController& controller);
    static bool has_job(SidecarController& controller);
};

}  // namespace malvek
