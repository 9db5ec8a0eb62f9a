// The server supervisor: the shell's executable re-run in a helper mode. It becomes the child
// subreaper of everything the server starts, so that processes whose parents died (daemons that
// left their session with setsid included) become its children, and on a stop request or the
// shell's death it kills all of them before it exits.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/linux/supervisor_protocol.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace malvek::platform {

namespace {

using supervisor::Report;
using supervisor::ReportKind;

bool parse_int(const char* text, long& out) {
    std::string_view s(text);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

void send_report(int fd, ReportKind kind, int value) {
    Report report{kind, value};
    ssize_t n;
    do n = write(fd, &report, sizeof report);
    while (n < 0 && errno == EINTR);
}

// Appends the pids found in a whitespace-separated list.
void append_pids(std::string_view text, std::vector<pid_t>& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        while (p < end && (*p < '0' || *p > '9')) ++p;
        long pid = 0;
        auto [next, ec] = std::from_chars(p, end, pid);
        if (ec != std::errc()) break;
        out.push_back(pid_t(pid));
        p = next;
    }
}

bool read_small_file(const char* path, std::vector<char>& buffer) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    buffer.clear();
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) buffer.insert(buffer.end(), chunk, chunk + n);
    close(fd);
    return n == 0;
}

// The direct children of this process. Libraries loaded with the shell's executable may have
// started threads of their own, so the children of every thread are read.
std::vector<pid_t> list_children() {
    std::vector<pid_t> pids;
    std::vector<char> buffer;
    char path[96];
    bool listed = false;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            long tid;
            if (!parse_int(entry->d_name, tid)) continue;
            std::snprintf(path, sizeof path, "/proc/self/task/%ld/children", tid);
            if (!read_small_file(path, buffer)) continue;
            listed = true;
            append_pids(std::string_view(buffer.data(), buffer.size()), pids);
        }
        closedir(tasks);
    }
    if (listed) return pids;
    // Kernels without the children list: every process whose parent is this one.
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        long pid;
        if (!parse_int(entry->d_name, pid)) continue;
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        if (!read_small_file(path, buffer)) continue;
        std::string_view stat(buffer.data(), buffer.size());
        // "pid (comm) state ppid ...": comm may hold anything, so look after its last ')'.
        auto close_paren = stat.rfind(')');
        if (close_paren == std::string_view::npos || close_paren + 4 >= stat.size()) continue;
        std::string_view rest = stat.substr(close_paren + 4);
        long ppid = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
        if (ec == std::errc() && ppid == self) pids.push_back(pid_t(pid));
    }
    closedir(proc);
    return pids;
}

// Signals arrive through a pipe written by the handler: a handler runs on whichever thread the
// system picks, which blocking them on this thread alone could not prevent.
int signal_pipe_write = -1;

void on_signal(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    (void)!write(signal_pipe_write, &byte, 1);
    errno = saved;
}

// True when one of the signals read asks to stop.
bool drain_signals(int wakeups) {
    bool stop = false;
    unsigned char bytes[64];
    ssize_t n;
    while ((n = read(wakeups, bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i) stop = stop || bytes[i] != SIGCHLD;
    return stop;
}

// Kills every descendant: the killed processes' own children are handed to this subreaper when
// their parents die, so the list is walked again until no child is left. The wait between rounds
// is short because the children list is not promised to be exact while processes come and go.
void kill_all_descendants(int wakeups) {
    for (;;) {
        for (pid_t pid : list_children()) kill(pid, SIGKILL);
        for (;;) {
            pid_t reaped = waitpid(-1, nullptr, WNOHANG);
            if (reaped > 0) continue;
            if (reaped < 0 && errno == ECHILD) return;
            break;
        }
        pollfd next_exit{wakeups, POLLIN, 0};
        if (poll(&next_exit, 1, 10) > 0) drain_signals(wakeups);
    }
}

void reap_finished_children() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

int run_supervisor(int argc, char** argv, char** envp) {
    long shell_pid, control_fd, report_fd;
    if (argc < 7 || !parse_int(argv[2], shell_pid) || !parse_int(argv[3], control_fd) ||
        !parse_int(argv[4], report_fd))
        return 125;
    const char* working_dir = argv[5];
    char** server_argv = argv + 6;  // the program, then its arguments

    // Descriptors the shell let slip through without close-on-exec must not reach the server.
    if (control_fd == 3 && report_fd == 4) close_range(5, ~0U, 0);
    fcntl(int(control_fd), F_SETFD, FD_CLOEXEC);
    fcntl(int(report_fd), F_SETFD, FD_CLOEXEC);

    int wakeup_pipe[2];
    if (pipe2(wakeup_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        send_report(int(report_fd), ReportKind::setup_failed, errno);
        return 1;
    }
    int wakeups = wakeup_pipe[0];
    signal_pipe_write = wakeup_pipe[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    for (int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        if (sigaction(sig, &action, nullptr) != 0) {
            send_report(int(report_fd), ReportKind::setup_failed, errno);
            return 1;
        }
    }
    // The death signal must be one this process can act on: a SIGKILL would end it before it
    // could end the server.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        send_report(int(report_fd), ReportKind::setup_failed, errno);
        return 1;
    }
    // The shell may have died before the death signal was armed.
    if (getppid() != pid_t(shell_pid)) return 0;

    int exec_check[2];
    if (pipe2(exec_check, O_CLOEXEC) != 0) {
        send_report(int(report_fd), ReportKind::setup_failed, errno);
        return 1;
    }
    pid_t server = fork();
    if (server < 0) {
        send_report(int(report_fd), ReportKind::exec_failed, errno);
        return 1;
    }
    if (server == 0) {
        // The server: its own process group, the signal state of a fresh process.
        setpgid(0, 0);
        for (int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        Report failure{};
        if (chdir(working_dir) != 0) {
            failure = {ReportKind::chdir_failed, errno};
        } else {
            execve(server_argv[0], server_argv, envp);
            failure = {ReportKind::exec_failed, errno};
        }
        (void)!write(exec_check[1], &failure, sizeof failure);
        _exit(127);
    }
    setpgid(server, server);
    close(exec_check[1]);
    Report failure{};
    ssize_t got;
    do got = read(exec_check[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    close(exec_check[0]);
    if (got == sizeof failure) {
        waitpid(server, nullptr, 0);
        send_report(int(report_fd), failure.kind, failure.value);
        return 1;
    }
    send_report(int(report_fd), ReportKind::started, int(server));
    close(int(report_fd));

    // The pipes must close once the server's processes are gone, not when this process goes.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }

    pollfd fds[2] = {{int(control_fd), POLLIN, 0}, {wakeups, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;  // a stop request, or the shell is gone
        if (fds[1].revents) {
            if (drain_signals(wakeups)) break;
            reap_finished_children();
        }
    }
    kill_all_descendants(wakeups);
    return 0;
}

}  // namespace

std::optional<int> run_helper_mode_if_requested(int argc, char** argv) {
    if (!supervisor::is_requested(argc, argv)) return std::nullopt;
    return run_supervisor(argc, argv, environ);
}

namespace supervisor {

bool is_requested(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], marker) == 0; }

void run_if_requested_before_libraries(int argc, char** argv, char** envp) {
    if (is_requested(argc, argv)) _exit(run_supervisor(argc, argv, envp));
}

}  // namespace supervisor

}  // namespace malvek::platform
#endif
