#pragma once
// Hands an address to the user's default handler (the default browser for http and https).
#include <string_view>

#include "base/error.hpp"

namespace malvek::platform {

Result<> open_with_default_handler(std::string_view url);

}  // namespace malvek::platform
