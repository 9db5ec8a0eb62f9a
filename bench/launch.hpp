#pragma once
// Starting a program as this process's own child, with no shell in between (so that the time
// of the exec is the time taken here and its exit status comes back), and the events the
// start-up benchmark waits on: a process ending (a pidfd) and files written (inotify).
#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace malvek::bench {

namespace fs = std::filesystem;

struct Child {
    int pid = -1;
    int pidfd = -1;  // readable once the process has ended
    explicit operator bool() const { return pid > 0 && pidfd >= 0; }
};

// A file descriptor readable once `pid` has ended (a zombie has ended); -1 when it is gone.
inline int open_pidfd(int pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

// `argv` with this process's environment plus `env` (which wins), standard input from
// /dev/null, standard output and error into `output` (truncated), in `cwd` unless empty.
inline Child spawn_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const fs::path& output, const fs::path& cwd = {}) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (auto eq = entry.find('='); eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env) all[key] = value;
    std::vector<std::string> entries;
    for (const auto& [key, value] : all) entries.push_back(key + "=" + value);
    std::vector<char*> envp, args;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    Child child;
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
        child.pid = pid;
        child.pidfd = open_pidfd(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Reaps a child that has ended: its exit status, or -1 when it did not exit (a signal).
inline int reap(Child& child) {
    int status = 0;
    int result = -1;
    if (waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    if (child.pidfd >= 0) close(child.pidfd);
    child = Child{};
    return result;
}

// Names written in watched folders and watched files grown, from one inotify descriptor.
class FileEvents {
public:
    FileEvents() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FileEvents() {
        if (fd_ >= 0) close(fd_);
    }
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;

    int fd() const { return fd_; }
    // A file of `folder` completed (written and closed, or renamed into it).
    int watch_folder(const fs::path& folder) { return inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO); }
    // `file` written to.
    int watch_file(const fs::path& file) { return inotify_add_watch(fd_, file.c_str(), IN_MODIFY); }
    void unwatch(int wd) { inotify_rm_watch(fd_, wd); }

    struct Event {
        int wd;
        std::string name;  // empty for a watched file
    };
    std::vector<Event> read_events() {
        std::vector<Event> events;
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                events.push_back({e->wd, e->len ? std::string(e->name) : std::string()});
                p += sizeof(inotify_event) + e->len;
            }
        return events;
    }

private:
    int fd_;
};

}  // namespace malvek::bench
