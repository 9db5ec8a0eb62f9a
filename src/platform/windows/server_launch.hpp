#pragma once
// The server's launch as it runs on a system that cannot name the job at process creation (before
// Windows 10): created suspended, assigned to the job, then resumed. launch_server takes this way
// by itself where it must; tests take it on purpose, since Wine names the job at creation.
#include "platform/process.hpp"

namespace malvek::platform::win {

Result<LaunchedServer> launch_server_suspended_into_job(const ServerCommand& command,
                                                        JobFault fault = JobFault::none);

}  // namespace malvek::platform::win
