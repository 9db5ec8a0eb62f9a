#pragma once
// Child processes of the shell. The server launch and its job live here; see the sidecar.
#include <optional>

namespace malvek::platform {

// Some platforms re-run the shell's own executable in a helper mode (the Linux supervisor of the
// server's process tree). Called first thing in main: returns the exit status when this process
// is such a helper, nothing when it is the shell.
std::optional<int> run_helper_mode_if_requested(int argc, char** argv);

}  // namespace malvek::platform
