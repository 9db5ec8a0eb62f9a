#pragma once
// The shell's command line.
#include <string>
#include <vector>

namespace malvek {

// True when any argument, the program path included, is exactly "--hidden".
bool hidden_requested(const std::vector<std::string>& args);

}  // namespace malvek
