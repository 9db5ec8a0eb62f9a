#pragma once
// The one way the shell ends a server's process tree, over the primitives each OS gives a
// `ServerProcess`: ask the tree to end, wait with a deadline, kill what is left, wait with a
// deadline again, and say what still runs. Never waits longer than the two deadlines.
#include <chrono>
#include <string>

#include "platform/process.hpp"

namespace malvek {

struct StopLimits {
    std::chrono::milliseconds ask{2000};  // for the job to end the tree
    std::chrono::milliseconds kill{1000};  // for the shell's own kill to take what was left
};

struct StopOutcome {
    bool killed = false;       // the ask was not enough: the shell killed what was left
    bool ended = true;         // nothing of the tree runs any more
    std::string left_running;  // when not ended: what still runs, as the OS names it
};

StopOutcome end_server_tree(platform::ServerProcess& server, StopLimits limits = {});

// The log line for a stop that left something running ("[malvek-server] ...\n"), or "" when none.
std::string stop_outcome_line(const StopOutcome& outcome, StopLimits limits = {});

}  // namespace malvek
