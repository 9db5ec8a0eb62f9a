#pragma once
// What passes between the shell and its server supervisor, the small program malvek-supervisor
// that sits beside the shell's executable. Plain C types only: the supervisor links nothing but
// the C library.
//
//   argv: malvek-supervisor, shell pid, working dir, N, N files of the server, program, args...
//   fd 0: the null device; fds 1 and 2: the server's output pipes;
//   fd 3: one end of the control channel (a socket pair, read like a pipe); fd 4: the write end
//   of the report pipe.
//   The environment is the server's.
//
// The supervisor runs as two processes, each the child subreaper of what lies beneath it: the
// supervisor proper (the shell's child, in a session of its own) and its keeper (the server's
// parent). Processes whose parents die go to the keeper; when either of the two is killed the
// other ends every process of the tree, and the server dies with its keeper. A byte on the
// control pipe, its end (the shell closed it or died) or the shell's death is a stop, and so is
// the server's own end: both kill everything beneath them and exit. A stop without the byte (the
// shell vanished) also has the supervisor remove the server's files once the tree has ended. Both hold the report pipe
// until they exit, so its end tells the shell that the whole tree is gone. Every process of the
// tree carries the launch's mark in its environment (platform/linux/marked_processes.hpp).
#include <stdint.h>

namespace malvek::platform::supervisor {

inline constexpr char program_name[] = "malvek-supervisor";
inline constexpr int control_fd = 3;
inline constexpr int report_fd = 4;
// Index of the working dir in argv; the count of the server's files follows it, then the files,
// then the program and its arguments.
inline constexpr int working_dir_arg = 2;
inline constexpr int file_count_arg = 3;
// The byte of a stop that the shell asks for.
inline constexpr char stop_byte = 's';

enum ReportKind : int32_t {
    started = 1,       // a: the server's pid, b: the keeper's pid
    setup_failed = 2,  // a: errno of the supervisor's own set-up; no server was started
    chdir_failed = 3,  // a: errno; the server did not start
    exec_failed = 4,   // a: errno; the server did not start
    exited = 5,        // the server ended: a: its exit status, b: the signal that ended it or 0
};

// Written in one write (smaller than PIPE_BUF, so never torn).
struct Report {
    int32_t kind;
    int32_t a;
    int32_t b;
};

}  // namespace malvek::platform::supervisor
