#pragma once
// The system's secure random source: getrandom on Linux, BCryptGenRandom on Windows.
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace malvek::platform {

// Fills all of `bytes` or fails; never falls back to a weaker source.
Result<> fill_secure_random(std::span<std::uint8_t> bytes);

}  // namespace malvek::platform
