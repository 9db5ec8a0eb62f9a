#pragma once
// Waiting for the server to report its port and accept a connection on it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace malvek {

// The port on which a probe connection has just succeeded, or nothing when `limit` passed first.
std::optional<std::uint16_t> wait_until_ready(const std::filesystem::path& port_file,
                                              std::chrono::milliseconds limit);

}  // namespace malvek
