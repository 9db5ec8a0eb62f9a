/*
 * Turns secure random bytes into a text token and a token into its cookie pair; when the random
 * source fails, its error is returned instead of a token.
 */
#include "sidecar/launch_token.hpp"

#include <array>
#include <cstdint>

#include "base/base64url.hpp"
#include "platform/random.hpp"

namespace malvek {

Result<std::string> make_launch_token() {
    std::array<std::uint8_t, launch_token_bytes> bytes{};
    if (auto filled = platform::fill_secure_random(bytes); !filled) return std::unexpected(filled.error());
    return base64url(bytes);
}

std::string launch_cookie(std::string_view token) {
    return std::string(launch_cookie_name) + "=" + std::string(token);
}

}  // namespace malvek
