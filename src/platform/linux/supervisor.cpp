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
#include <sys/signalfd.h>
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

// The direct children of this (single-threaded) process.
std::vector<pid_t> list_children() {
    std::vector<pid_t> pids;
    std::vector<char> buffer;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", int(getpid()));
    if (read_small_file(path, buffer)) {
        append_pids(std::string_view(buffer.data(), buffer.size()), pids);
        return pids;
    }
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

// Kills every descendant: the killed processes' own children are handed to this subreaper when
// their parents die, so the list is walked again until no child is left. The wait between rounds
// is short because the children list is not promised to be exact while processes come and go.
void kill_all_descendants(int signals) {
    for (;;) {
        for (pid_t pid : list_children()) kill(pid, SIGKILL);
        for (;;) {
            pid_t reaped = waitpid(-1, nullptr, WNOHANG);
            if (reaped > 0) continue;
            if (reaped < 0 && errno == ECHILD) return;
            break;
        }
        pollfd next_exit{signals, POLLIN, 0};
        if (poll(&next_exit, 1, 10) > 0) {
            signalfd_siginfo info;
            while (read(signals, &info, sizeof info) == sizeof info) {
            }
        }
    }
}

void reap_finished_children() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

int run_supervisor(int argc, char** argv) {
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

    sigset_t handled, previous;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&handled, sig);
    if (sigprocmask(SIG_BLOCK, &handled, &previous) != 0) {
        send_report(int(report_fd), ReportKind::setup_failed, errno);
        return 1;
    }
    int signals = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    // The death signal must be one this process can act on: a SIGKILL would end it before it
    // could end the server.
    if (signals < 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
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
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        Report failure{};
        if (chdir(working_dir) != 0) {
            failure = {ReportKind::chdir_failed, errno};
        } else {
            execve(server_argv[0], server_argv, environ);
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

    pollfd fds[2] = {{int(control_fd), POLLIN, 0}, {signals, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;  // a stop request, or the shell is gone
        if (fds[1].revents) {
            bool stop = false;
            signalfd_siginfo info;
            while (read(signals, &info, sizeof info) == sizeof info) stop = stop || info.ssi_signo != SIGCHLD;
            if (stop) break;
            reap_finished_children();
        }
    }
    kill_all_descendants(signals);
    return 0;
}

}  // namespace

std::optional<int> run_helper_mode_if_requested(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], supervisor::marker) != 0) return std::nullopt;
    return run_supervisor(argc, argv);
}

}  // namespace malvek::platform
#endif
