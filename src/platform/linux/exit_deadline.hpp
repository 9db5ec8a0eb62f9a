#pragma once
// A signal that asks the shell to end ends it within a deadline, whatever the main thread is
// doing at the time (a display that accepted the connection and never answers holds it in the
// toolkit for good). What the exit path had no time for is the supervisor's: when the shell
// vanishes it ends the server's tree and removes the server's files.
#include <chrono>
#include <initializer_list>

namespace malvek::platform::linux_desktop {

// After each of `signals` has gone on to the handler it had (the loop's exit request), a thread
// of its own ends the process with status 0 once `limit` has passed, unless the process has ended
// by then. Call once, after the handlers are in place.
void end_within_limit_after(std::initializer_list<int> signals, std::chrono::milliseconds limit);

}  // namespace malvek::platform::linux_desktop
