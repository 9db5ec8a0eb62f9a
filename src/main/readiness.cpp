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

constexpr std::chrono::milliseconds poll_interval{200};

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

std::expected<std::uint16_t, NotReady> wait_for_server(const std::filesystem::path& port_file,
                                                       std::chrono::milliseconds limit,
                                                       const ReadinessProbes& probes) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // A limit beyond what the clock can express means no deadline at all.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    const auto deadline = limit > room ? Clock::time_point::max() : now + limit;
    // Wakes the wait as soon as the server writes its port; the poll interval stays the longest
    // sleep, so readiness is found even where the folder cannot be watched.
    auto watch = platform::watch_file(port_file);
    for (;;) {
        if (probes.stopping && probes.stopping()) return std::unexpected(NotReady{.why = NotReady::Why::stopped});
        if (Clock::now() >= deadline) return std::unexpected(NotReady{.why = NotReady::Why::timed_out});
        if (auto port = read_port(port_file); port && platform::probe_loopback_port(*port)) return *port;
        // Asked after the port: a server that wrote its port and then ended is still found
        // exited here rather than at its first request.
        if (probes.server_exit) {
            if (auto ended = probes.server_exit())
                return std::unexpected(NotReady{.why = NotReady::Why::server_exited, .server_exit = *ended});
        }
        if (watch) watch->wait_for_change(poll_interval);
        else std::this_thread::sleep_for(poll_interval);
    }
}

std::optional<std::uint16_t> wait_until_ready(const std::filesystem::path& port_file,
                                              std::chrono::milliseconds limit) {
    auto port = wait_for_server(port_file, limit, {});
    if (!port) return std::nullopt;
    return *port;
}

}  // namespace malvek
