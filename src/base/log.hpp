#pragma once
// The shell's log: every line the shell writes to its standard output or error is also handed to
// the log sink once one is installed (the log file in the data directory).
#include <string_view>

namespace malvek {

// Whole lines, each ending in "\n"; any thread. Must never block for long or fail.
using LogSink = void (*)(std::string_view lines);

void install_log_sink(LogSink sink);

// Hands `lines` to the sink, if there is one.
void copy_to_log(std::string_view lines);

}  // namespace malvek
