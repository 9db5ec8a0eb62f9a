#pragma once
// The one owner of the local server process: launch, stop signal, stop.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/process.hpp"

namespace malvek {

struct SidecarLaunchOptions;

class SidecarController {
public:
    // Launches the server (deleting stale port and pid files first) and returns the controller.
    // Every failure is fatal to start-up.
    static std::shared_ptr<SidecarController> spawn(const std::filesystem::path& interpreter,
                                                    const std::filesystem::path& app_dir,
                                                    const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& port_file,
                                                    std::string_view version_text,
                                                    std::optional<std::string_view> release_target);

    // Ends the server with every process it started, deletes the port and pid files and wakes the
    // waiters of wait_for_stop. Only the first call does the work; any thread.
    void stop();
    bool is_stopping() const;
    // True as soon as a stop has been requested; false when `timeout` passed without one.
    bool wait_for_stop(std::chrono::nanoseconds timeout) const;

    ~SidecarController();  // stops the server

private:
    friend struct SidecarLaunch;

    SidecarController(std::filesystem::path port_file, std::filesystem::path pid_file,
                      std::unique_ptr<platform::ServerProcess> server);

    std::unique_lock<std::mutex> lock_stop() const;
    std::unique_lock<std::mutex> lock_inner();

    const std::filesystem::path port_file_;
    const std::filesystem::path pid_file_;

    // "sidecar inner lock": the running server's record, present until the first stop takes it.
    std::mutex inner_;
    std::unique_ptr<platform::ServerProcess> server_;

    // The stop signal: stop_requested_ under stop_lock_, announced through stop_cv_. Never held
    // together with inner_.
    mutable std::mutex stop_lock_;
    mutable std::condition_variable stop_cv_;
    bool stop_requested_ = false;
};

}  // namespace malvek
