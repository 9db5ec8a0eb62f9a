/*
 * Answers that no helper mode was requested, whatever the arguments are.
 */
#include "platform/process.hpp"

namespace malvek::platform {
std::optional<int> run_helper_mode_if_requested(int, char**) { return std::nullopt; }
}
