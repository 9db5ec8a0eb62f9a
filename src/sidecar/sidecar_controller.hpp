#pragma once
// The one owner of the local server process: launch, stop signal, stop.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace malvek {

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
};

}  // namespace malvek
