#pragma once
// The system's own write to a standard stream, behind write_standard_stream (which also logs).
#include <string_view>

#include "platform/std_stream.hpp"

namespace malvek::platform {

StreamWrite write_system_stream(StandardStream stream, std::string_view text);

}  // namespace malvek::platform
