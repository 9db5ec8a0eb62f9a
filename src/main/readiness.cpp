#include "main/readiness.hpp"

#include <fstream>
#include <iterator>
#include <thread>
#include <string>

#include "platform/file_watch.hpp"
#include "platform/socket.hpp"
#include "sidecar/port_text.hpp"

namespace malvek {

namespace {

std::optional<std::uint16_t> read_port(const std::filesystem::path& port_file) {
    std::ifstream file(port_file, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes;
    bytes.resize(max_port_file_size + 1);
    file.read(bytes.data(), std::streamsize(bytes.size()));
    if (file.bad()) return std::nullopt;
    bytes.resize(std::size_t(file.gcount()));
    if (bytes.size() > max_port_file_size) return std::nullopt;
    return parse_port_text(bytes);
}

}  // namespace

ReadinessCheck::ReadinessCheck(std::filesystem::path port_file, std::chrono::milliseconds limit,
                               ReadinessProbes probes)
    : port_file_(std::move(port_file)), probes_(std::move(probes)) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // A limit beyond what the clock can express means no deadline at all.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    deadline_ = limit > room ? Clock::time_point::max() : now + limit;
}

std::optional<Readiness> ReadinessCheck::attempt() const {
    if (probes_.stopping && probes_.stopping()) return std::unexpected(NotReady{.why = NotReady::Why::stopped, .server_exit = {}});
    if (std::chrono::steady_clock::now() >= deadline_) return std::unexpected(NotReady{.why = NotReady::Why::timed_out, .server_exit = {}});
    if (auto port = read_port(port_file_); port && platform::probe_loopback_port(*port, readiness_poll_interval))
        return *port;
    // Asked after the port: a server that wrote its port and then ended is still found exited
    // here rather than at its first request.
    if (probes_.server_exit) {
        if (auto ended = probes_.server_exit())
            return std::unexpected(NotReady{.why = NotReady::Why::server_exited, .server_exit = *ended});
    }
    return std::nullopt;
}

Readiness wait_for_server(const std::filesystem::path& port_file, std::chrono::milliseconds limit,
                          const ReadinessProbes& probes) {
    const ReadinessCheck check(port_file, limit, probes);
    // Wakes the wait as soon as the server writes its port; the poll interval stays the longest
    // sleep, so readiness is found even where the folder cannot be watched.
    auto watch = platform::watch_file(port_file);
    for (;;) {
        if (auto outcome = check.attempt()) return *outcome;
        if (watch) watch->wait_for_change(readiness_poll_interval);
        else std::this_thread::sleep_for(readiness_poll_interval);
    }
}

std::optional<std::uint16_t> wait_until_ready(const std::filesystem::path& port_file,
                                              std::chrono::milliseconds limit) {
    auto port = wait_for_server(port_file, limit, {});
    if (!port) return std::nullopt;
    return *port;
}

}  // namespace malvek
