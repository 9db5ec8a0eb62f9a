/*
 * Ends a process tree in two steps, each with its own deadline, and words the log line for when
 * both fall short.
 */
#include "sidecar/server_stop.hpp"

namespace malvek {

StopOutcome end_server_tree(platform::ServerProcess& server, StopLimits limits) {
    StopOutcome outcome;
    server.end_tree();
    if (server.wait_for_tree_end(limits.ask)) return outcome;
    outcome.killed = true;
    server.kill_remaining();
    if (server.wait_for_tree_end(limits.kill)) return outcome;
    outcome.ended = false;
    outcome.left_running = server.describe_remaining();
    return outcome;
}

std::string stop_outcome_line(const StopOutcome& outcome, StopLimits limits) {
    if (outcome.ended) return {};
    // Cut to whole seconds: the default 2000 ms and 1000 ms give 3, but 1500 and 400 give 1.
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(limits.ask + limits.kill).count();
    return "[malvek-server] the server's processes did not all end within " + std::to_string(total) +
           " s; left running: " + outcome.left_running + "\n";
}

}  // namespace malvek
