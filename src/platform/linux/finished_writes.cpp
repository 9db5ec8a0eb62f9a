/*
 * Watches the folder and not the file itself, so a new file renamed over the old one is noticed
 * too, and picks the events of one file by name.
 */
#include "platform/linux/finished_writes.hpp"

#include <sys/inotify.h>
#include <unistd.h>

namespace malvek::platform::linux_desktop {

int watch_finished_writes(const std::filesystem::path& file) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    std::filesystem::path folder = file.parent_path();
    // A bare name such as "data.txt" has an empty parent, which inotify would reject.
    if (folder.empty()) folder = ".";
    if (inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool drain_finished_writes(int fd, std::string_view name) {
    alignas(inotify_event) char buffer[4096];
    bool named = false;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The descriptor does not block, so an emptied queue ends the loop with an error from
        // read.
        if (n <= 0) return named;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            // An overflow event carries no name and stands for lost ones, so it counts as a match.
            if ((event->mask & IN_Q_OVERFLOW) || (event->len && name == event->name)) named = true;
            p += sizeof(inotify_event) + event->len;
        }
    }
}

}  // namespace malvek::platform::linux_desktop
