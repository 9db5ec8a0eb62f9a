#pragma once
// The launch secret: made afresh for each launch, handed to the server only in its environment,
// and sent back with every request of the shell's as the cookie "malvek_launch", so that the
// server can tell the shell's requests from anyone else's on the machine.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace malvek {

inline constexpr std::string_view launch_token_variable = "MALVEK_LAUNCH_TOKEN";
inline constexpr std::string_view launch_cookie_name = "malvek_launch";
// 256 bits from the system's secure random source.
inline constexpr std::size_t launch_token_bytes = 32;

// A fresh token: launch_token_bytes random bytes as unpadded base64url (43 characters), which a
// cookie value and an environment variable carry unquoted.
Result<std::string> make_launch_token();

// "malvek_launch=<token>", as a Cookie header's value.
std::string launch_cookie(std::string_view token);

}  // namespace malvek
