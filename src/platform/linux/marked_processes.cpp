#include "platform/linux/marked_processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

namespace malvek::platform {
namespace {

// Reads `path` whole (a /proc file, whose size is not known before).
std::string read_whole(const char* path) {
    std::string text;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    return text;
}

// True when the NUL-separated `environment` holds exactly `entry`.
bool holds_entry(std::string_view environment, std::string_view entry) {
    for (std::size_t at = 0; at < environment.size();) {
        std::size_t end = environment.find('\0', at);
        if (end == std::string_view::npos) end = environment.size();
        if (environment.substr(at, end - at) == entry) return true;
        at = end + 1;
    }
    return false;
}

// One look at every process: kills those that carry `entry` and are not in `killed` yet, and adds
// them there; how many it added.
std::size_t kill_marked_once(std::string_view entry, std::vector<pid_t>& killed_before) {
    std::size_t killed = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    const pid_t self = ::getpid();
    while (dirent* item = ::readdir(proc)) {
        pid_t pid = 0;
        std::string_view name(item->d_name);
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == self ||
            std::ranges::find(killed_before, pid) != killed_before.end())
            continue;
        int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/environ", int(pid));
        // Another user's processes cannot be read, and are not the tree's.
        if (holds_entry(read_whole(path), entry) && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
            killed_before.push_back(pid);
            ++killed;
        }
        ::close(pidfd);
    }
    ::closedir(proc);
    return killed;
}

}  // namespace

std::string new_tree_mark() {
    static std::atomic<unsigned> launches{0};
    std::random_device random;
    char text[64];
    std::snprintf(text, sizeof text, "%d.%u.%08x%08x", int(::getpid()), launches.fetch_add(1) + 1, random(), random());
    return text;
}

std::size_t kill_marked_processes(std::string_view mark, std::span<const int> spared) {
    const std::string entry = std::string(tree_mark_variable) + "=" + std::string(mark);
    // The spared ones count as killed already: never signalled, never counted.
    std::vector<pid_t> killed(spared.begin(), spared.end());
    // A killed process starts no other; a look that finds none new ends it. Bounded all the same.
    for (int look = 0; look < 100 && kill_marked_once(entry, killed) > 0; ++look) {
    }
    return killed.size() - spared.size();
}

}  // namespace malvek::platform
