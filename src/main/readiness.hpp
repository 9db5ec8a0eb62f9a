#pragma once
// Waiting for the server to report its port and accept a connection on it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace malvek {

// The port on which a probe connection has just succeeded, or nothing when `limit` passed first.
std::optional<std::uint16_t> wait_until_ready(const std::filesystem::path& port_file,
                                              std::chrono::milliseconds limit);

// Why a wait ended without a port.
struct NotReady {
    enum class Why { timed_out, server_exited, stopped } why = Why::timed_out;
    std::string server_exit;  // for server_exited: how it ended ("exit status 255", "signal 9")
};

// Reasons to give up early, each asked between attempts (at least every 200 ms).
struct ReadinessProbes {
    // How the server ended, once it has; nothing while it runs.
    std::function<std::optional<std::string>()> server_exit;
    // True once the shell is stopping (an exit request during the wait).
    std::function<bool()> stopping;
};

using Readiness = std::expected<std::uint16_t, NotReady>;

// The longest time between two looks at the server while it starts.
constexpr std::chrono::milliseconds readiness_poll_interval{200};

// One look at a starting server, asked again at every wake (a finished write of the port file or
// the poll interval) until it has an outcome. Holds the deadline, which starts at construction.
class ReadinessCheck {
public:
    ReadinessCheck(std::filesystem::path port_file, std::chrono::milliseconds limit, ReadinessProbes probes);

    // The outcome once there is one; nothing while the server is still on its way.
    std::optional<Readiness> attempt() const;

private:
    std::filesystem::path port_file_;
    std::chrono::steady_clock::time_point deadline_;
    ReadinessProbes probes_;
};

// The same wait on the calling thread, which also ends as soon as a probe says the server can no
// longer answer.
Readiness wait_for_server(const std::filesystem::path& port_file, std::chrono::milliseconds limit,
                          const ReadinessProbes& probes);

}  // namespace malvek
