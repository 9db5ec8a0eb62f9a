#pragma once
// errno values as the shell's errors: the one adapter of the POSIX platform layer.
#include <string>

#include "base/error.hpp"

namespace malvek::platform {

// The system's message for `err` ("No such file or directory").
std::string errno_text(int err);

// `err` with its kind and its message.
Error errno_error(int err);

}  // namespace malvek::platform
