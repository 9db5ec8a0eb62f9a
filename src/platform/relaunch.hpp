#pragma once
// Starting the shell afresh: a new process of the running executable that takes this one's place.
#include <chrono>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace malvek::platform {

// Starts the running executable again with `args` (those after the program path), on its own:
// it outlives this process. It is told which shell it replaces, so that it waits for that one to
// end before it claims the shell's place (wait_for_replaced_shell).
Result<> relaunch_shell(const std::vector<std::string>& args);

// In a shell that relaunch_shell started: returns once the shell it replaces has ended; at once in
// any other shell. That shell is on its way out (it stopped its server before it started this
// one), so one still running after `patience` is ended here, and waited for a little longer:
// either way exactly one shell remains, this one.
void wait_for_replaced_shell(std::chrono::milliseconds patience);

// How long wait_for_replaced_shell waits for a replaced shell that it had to end.
inline constexpr std::chrono::milliseconds replaced_shell_end_limit{5000};

// The environment variable that names the replaced shell's process id.
inline constexpr const char* replaced_shell_variable = "MALVEK_REPLACES_PID";

}  // namespace malvek::platform
