// malvek-supervisor: binds the server's process tree to the shell. The shell starts it beside its
// own executable (see platform/linux/supervisor_protocol.hpp for what passes between them). It
// runs as two processes, the supervisor and its keeper (the server's parent), each the child
// subreaper of what lies beneath it, so that processes whose parents die (daemons that left the
// session with setsid included) stay within reach. Both stand outside the shell's process group
// and session (the shell starts the supervisor in a session of its own), so that a kill of the
// shell's group leaves them to end the tree. On a stop request, the shell's death, the death of
// the other one of the pair or the server's own end, it kills every process beneath it, waits
// until none is left and exits. The server dies with its keeper (its parent-death signal).
//
// Plain C-style C++ on the C library alone: it must start in well under a millisecond and stay
// small, and it runs no library thread, so signals are taken through a signalfd.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/supervisor_protocol.hpp"

extern char** environ;

namespace {

using namespace malvek::platform::supervisor;

int signals = -1;  // signalfd of the signals this process acts on
bool stop_requested = false;
// What the control channel said: the shell's stop byte (the shell removes the files itself), or
// its end without one (the shell vanished).
bool shell_asked = false;
bool control_ended = false;

// The keeper reports the server's end; the supervisor watches its keeper.
pid_t server = 0;
bool server_reported = false;
pid_t keeper = 0;
bool keeper_gone = false;

bool parse_pid(const char* text, pid_t& out) {
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 0) return false;
    out = pid_t(value);
    return true;
}

// False when the report could not be delivered (the shell is gone): the caller stops.
bool send_report(int32_t kind, int32_t a, int32_t b = 0) {
    Report report{kind, a, b};
    ssize_t n;
    do n = write(report_fd, &report, sizeof report);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof report);
}

struct PidList {
    pid_t* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    void push(pid_t pid) {
        if (count == capacity) {
            size_t grown = capacity ? capacity * 2 : 64;
            void* bigger = realloc(items, grown * sizeof(pid_t));
            if (!bigger) return;  // the pid is looked at again in the next round
            items = static_cast<pid_t*>(bigger);
            capacity = grown;
        }
        items[count++] = pid;
    }
    bool contains(pid_t pid) const {
        for (size_t i = 0; i < count; ++i)
            if (items[i] == pid) return true;
        return false;
    }
    void remove(pid_t pid) {
        for (size_t i = 0; i < count; ++i)
            if (items[i] == pid) {
                items[i] = items[--count];
                return;
            }
    }
};

// Reads a small /proc file whole into `buffer` (NUL-terminated, grown as needed).
bool read_proc_file(const char* path, char*& buffer, size_t& capacity) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    for (;;) {
        if (capacity - used < 512) {
            size_t grown = capacity ? capacity * 2 : 4096;
            void* bigger = realloc(buffer, grown);
            if (!bigger) break;
            buffer = static_cast<char*>(bigger);
            capacity = grown;
        }
        ssize_t n = read(fd, buffer + used, capacity - used - 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            buffer[used] = '\0';
            return n == 0;
        }
        used += size_t(n);
    }
    close(fd);
    return false;
}

// The direct children of this (single-threaded) process.
void list_children(PidList& out) {
    static char* buffer = nullptr;
    static size_t capacity = 0;
    out.count = 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/children", int(getpid()));
    if (read_proc_file(path, buffer, capacity)) {
        for (char* p = buffer; *p;) {
            char* end;
            long pid = strtol(p, &end, 10);
            if (end == p) break;
            out.push(pid_t(pid));
            p = end;
        }
        return;
    }
    // Kernels without the children list: every process whose parent is this one.
    DIR* proc = opendir("/proc");
    if (!proc) return;
    pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        pid_t pid;
        if (!parse_pid(entry->d_name, pid)) continue;
        snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
        if (!read_proc_file(path, buffer, capacity)) continue;
        // "pid (comm) state ppid ...": comm may hold anything, so look after its last ')'.
        char* close_paren = strrchr(buffer, ')');
        if (!close_paren || strlen(close_paren) < 4) continue;
        if (strtol(close_paren + 4, nullptr, 10) == self) out.push(pid);
    }
    closedir(proc);
}

void on_reaped(pid_t pid, int status) {
    if (pid == server && !server_reported) {
        server_reported = true;
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        if (!send_report(exited, code, signal)) stop_requested = true;
    }
    if (pid == keeper) keeper_gone = true;
}

// Reaps every child that has ended. False once no child is left at all.
bool reap_ended(PidList* forget = nullptr) {
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            on_reaped(pid, status);
            if (forget) forget->remove(pid);
            continue;
        }
        if (pid < 0 && errno == EINTR) continue;
        return !(pid < 0 && errno == ECHILD);
    }
}

// Reads the pending signals; a stop request among them sets stop_requested.
void drain_signals() {
    signalfd_siginfo info[16];
    for (;;) {
        ssize_t n = read(signals, info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (size_t i = 0; i < size_t(n) / sizeof info[0]; ++i)
            if (info[i].ssi_signo != SIGCHLD) stop_requested = true;
    }
}

void wait_for_signal(int timeout_ms) {
    pollfd next{signals, POLLIN, 0};
    if (poll(&next, 1, timeout_ms) > 0) drain_signals();
}

// Kills every process beneath this one and returns once none is left. The killed processes' own
// children come to this subreaper as their parents die, so the children are listed again after
// every exit. A kill the system refuses (EPERM: a process that took other credentials) is not
// tried again; such a process is waited for until it ends by itself, with ever rarer looks.
// `spare` is asked to end (SIGTERM) instead: the keeper, which ends its own part of the tree.
void kill_everything_beneath(pid_t spare) {
    if (spare > 0) kill(spare, SIGTERM);
    PidList children, signalled;
    int idle_wait_ms = 10;
    for (;;) {
        bool killed_any = false;
        list_children(children);
        for (size_t i = 0; i < children.count; ++i) {
            pid_t pid = children.items[i];
            if ((pid == spare && !keeper_gone) || signalled.contains(pid)) continue;
            signalled.push(pid);  // killed, or refused for good
            if (kill(pid, SIGKILL) == 0) killed_any = true;
        }
        if (!reap_ended(&signalled)) return;
        // The children list is not promised to be exact while processes come and go, so it is
        // read again soon while kills are under way.
        idle_wait_ms = killed_any ? 10 : (idle_wait_ms < 500 ? idle_wait_ms * 2 : 1000);
        wait_for_signal(idle_wait_ms);
    }
}

void redirect_output_to_null() {
    // The pipes must close once the server's processes are gone, not when this process goes.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    dup2(null, 1);
    dup2(null, 2);
    close(null);
}

// Takes what the control channel holds: the stop byte or its end.
void read_control() {
    char byte = 0;
    ssize_t n;
    do n = read(control_fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1 && byte == stop_byte) shell_asked = true;
    if (n == 0) control_ended = true;
}

// True when the shell vanished: the control channel ended without its stop byte. It is looked at
// again here, as the keeper's end may have woken this process first; after a signal (the death
// signal comes when the shell's thread that started this process ends, maybe before the shell's
// last thread has let go of the channel) it is waited for a little.
bool shell_vanished() {
    if (!shell_asked && !control_ended) {
        pollfd control{control_fd, POLLIN, 0};
        int ready;
        do ready = poll(&control, 1, stop_requested ? 1000 : 0);
        while (ready < 0 && errno == EINTR);
        if (ready > 0) read_control();
    }
    return control_ended && !shell_asked;
}

// Waits for a stop: a byte or the end of the control pipe, a signal that asks for it, and the end
// of the keeper (`until_keeper_gone`) or else of the server.
void wait_for_stop(bool until_keeper_gone) {
    pollfd fds[2] = {{control_fd, POLLIN, 0}, {signals, POLLIN, 0}};
    while (!stop_requested) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) {
            // The supervisor alone reads it: the keeper's read could take the byte from it.
            if (!until_keeper_gone) return;
            read_control();
            return;
        }
        if (fds[1].revents) {
            drain_signals();
            reap_ended();
            if (until_keeper_gone ? keeper_gone : server_reported) return;
        }
    }
}

// Makes this process the subreaper of its descendants, ended with SIGTERM (which it acts on) when
// its parent goes. False when the parent (`parent`) is gone already, or on an error (errno set).
bool bind_to_parent(pid_t parent) {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return false;
    if (getppid() != parent) {
        errno = 0;
        return false;
    }
    return true;
}

// Starts the server in its own process group with the signal state of a fresh process, in the
// working dir this process has entered, bound to die with this process (a death signal survives
// the exec, and only a child can be given it: so fork, not posix_spawn; this process is small).
// Returns the exec's error.
int spawn_server(char** server_argv, pid_t& pid) {
    int exec_error[2];
    if (pipe2(exec_error, O_CLOEXEC) != 0) return errno;
    pid_t parent = getpid();
    pid = fork();
    if (pid < 0) {
        int error = errno;
        close(exec_error[0]);
        close(exec_error[1]);
        return error;
    }
    if (pid == 0) {
        close(exec_error[0]);
        int error = 0;
        if (setpgid(0, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
        else if (getppid() != parent) _exit(127);  // the keeper died before the signal was armed
        if (error == 0) {
            for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(server_argv[0], server_argv, environ);
            error = errno;
        }
        (void)!write(exec_error[1], &error, sizeof error);
        _exit(127);
    }
    close(exec_error[1]);
    int error = 0;
    ssize_t n;
    do n = read(exec_error[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    close(exec_error[0]);
    if (n != ssize_t(sizeof error)) return 0;  // the exec closed the pipe: the server runs
    waitpid(pid, nullptr, 0);
    return error;
}

// The keeper: starts the server, reports it, and reports its end.
[[noreturn]] void run_keeper(pid_t supervisor, const char* working_dir, char** server_argv) {
    if (!bind_to_parent(supervisor)) {
        if (errno) send_report(setup_failed, errno);
        _exit(1);
    }
    if (chdir(working_dir) != 0) {
        send_report(chdir_failed, errno);
        _exit(1);
    }
    if (int error = spawn_server(server_argv, server); error != 0) {
        send_report(exec_failed, error);
        _exit(1);
    }
    // A report nobody can read (the shell died since) is a stop.
    if (!send_report(started, int32_t(server), int32_t(getpid()))) stop_requested = true;
    redirect_output_to_null();
    // A server that ends by itself takes what it started with it: nothing of it serves on.
    wait_for_stop(false);
    kill_everything_beneath(0);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    pid_t shell;
    if (argc <= file_count_arg + 1 || !parse_pid(argv[1], shell)) return 125;
    const char* working_dir = argv[working_dir_arg];
    char* end = nullptr;
    const long file_count = strtol(argv[file_count_arg], &end, 10);
    if (*end != '\0' || file_count < 0 || file_count_arg + 1 + file_count >= argc) return 125;
    char** server_files = argv + file_count_arg + 1;
    char** server_argv = server_files + file_count;  // the program, then its arguments

    // Descriptors the shell let slip through without close-on-exec must not reach the server.
    close_range(report_fd + 1, ~0U, 0);
    fcntl(control_fd, F_SETFD, FD_CLOEXEC);
    fcntl(report_fd, F_SETFD, FD_CLOEXEC);

    // A report that cannot be delivered must not end this process before it has ended the tree.
    signal(SIGPIPE, SIG_IGN);
    sigset_t taken;
    sigemptyset(&taken);
    const int taken_signals[] = {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    for (int sig : taken_signals) sigaddset(&taken, sig);
    if (sigprocmask(SIG_BLOCK, &taken, nullptr) != 0 ||
        (signals = signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK)) < 0) {
        send_report(setup_failed, errno);
        return 1;
    }
    // The death signal follows the shell's thread that started this process; the shell starts it
    // from a thread that lives as long as the shell.
    if (!bind_to_parent(shell)) {
        if (errno == 0) return 0;  // the shell died before the death signal was armed
        send_report(setup_failed, errno);
        return 1;
    }

    pid_t self = getpid();
    keeper = fork();
    if (keeper < 0) {
        send_report(setup_failed, errno);
        return 1;
    }
    if (keeper == 0) run_keeper(self, working_dir, server_argv);

    redirect_output_to_null();
    wait_for_stop(true);
    kill_everything_beneath(keeper_gone ? 0 : keeper);
    // The shell vanished (killed, or ended by a signal it does not take): nobody else removes the
    // files that name a server that no longer runs. After a stop of its own the shell removes
    // them itself, and a new shell's server may have written them again by the time this ends.
    if (shell_vanished())
        for (long i = 0; i < file_count; ++i) unlink(server_files[i]);
    return 0;
}
