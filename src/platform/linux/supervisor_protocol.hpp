#pragma once
// What passes between the shell and its server supervisor (the shell's own executable re-run in a
// helper mode).
//
// argv: exe, supervisor_marker, shell pid, control fd, report fd, working dir, program, args...
// fd 0 is the null device and fds 1 and 2 are the server's output pipes; the environment is the
// server's. The shell holds the write end of the control pipe: a byte, or its end (the shell
// closed it or died), tells the supervisor to kill every process beneath it and exit with 0. The
// supervisor sends one SupervisorReport on the report pipe and closes it.
#include <cstdint>

namespace malvek::platform::supervisor {

// A first argument no user types: it begins with a control character.
inline constexpr char marker[] = "\x1bmalvek-server-supervisor";

enum class ReportKind : std::int32_t {
    started = 1,      // value: the server's pid
    setup_failed = 2, // value: errno of the supervisor's own set-up
    chdir_failed = 3, // value: errno
    exec_failed = 4,  // value: errno
};

struct Report {
    ReportKind kind;
    std::int32_t value;
};

bool is_requested(int argc, char** argv);

// Runs the supervisor and ends the process when `argv` asks for it. Called from the executable's
// pre-initialisation, before any shared library's initialisers: the libraries of the shell then
// start no threads and allocate nothing in the supervisor. `envp` is the process's environment.
void run_if_requested_before_libraries(int argc, char** argv, char** envp);

}  // namespace malvek::platform::supervisor
