#pragma once
// Whose socket listens on a loopback port: the owning process of each listening entry of the
// TCP tables, looked for in the server's job.
#include <windows.h>

#include <cstdint>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace malvek::platform::win {

// The server when every socket that listens on 127.0.0.1:`port` (or on every address) is owned
// by a process in `job`, or by `server_pid` itself when there is no job; another program when
// one is not; unknown when the table names process 0 as the owner, which no listening socket has
// on Windows (Wine does so for all). An error when none listens or the tables cannot be read.
Result<ListenerOwner> listener_in_job(HANDLE job, DWORD server_pid, std::uint16_t port);

}  // namespace malvek::platform::win
