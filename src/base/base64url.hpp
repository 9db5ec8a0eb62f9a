#pragma once
// Unpadded base64url (RFC 4648, "-" and "_" for "+" and "/"): text that goes unquoted into a
// cookie value, an environment variable or a URL.
#include <cstdint>
#include <span>
#include <string>

namespace malvek {

std::string base64url(std::span<const std::uint8_t> bytes);

}  // namespace malvek
