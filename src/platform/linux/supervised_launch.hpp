#pragma once
// The Linux launch through a supervisor program of the caller's choice: the shell uses the one
// beside its executable; tests put a misbehaving one in its place.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace malvek::platform {

struct SupervisorProgram {
    std::filesystem::path path;
    std::vector<std::string> leading_args;  // passed before the supervisor's own arguments
};

// malvek-supervisor in the folder of the running executable (symbolic links resolved).
SupervisorProgram default_supervisor_program();

// launch_server with `supervisor` in place of the default one. A supervisor that cannot be
// started, or that reports a failure of its own set-up, leaves the launch to its direct fallback;
// one that ends without a report fails the launch, since it may have started a server.
Result<LaunchedServer> launch_server_supervised_by(const ServerCommand& command, const SupervisorProgram& supervisor);

}  // namespace malvek::platform
