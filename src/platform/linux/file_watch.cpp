#include "platform/file_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace malvek::platform {

namespace {

class InotifyWatch final : public FileWatch {
public:
    InotifyWatch(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~InotifyWatch() override { ::close(fd_); }

    void wait_for_change(std::chrono::milliseconds limit) override {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) return;
            pollfd p{fd_, POLLIN, 0};
            int rc = ::poll(&p, 1, int(left.count()) + (left.count() == 0 ? 0 : 1));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) return;
            if (drain_and_check()) return;
        }
    }

private:
    // True when one of the queued events names the watched file.
    bool drain_and_check() {
        alignas(inotify_event) char buffer[4096];
        bool ours = false;
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return ours;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if ((event->mask & IN_Q_OVERFLOW) || (event->len && name_ == event->name)) ours = true;
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    int fd_;
    std::string name_;
};

}  // namespace

std::unique_ptr<FileWatch> watch_file(const std::filesystem::path& file) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    // Only a finished write wakes the wait: written in place and closed, or written elsewhere and
    // renamed over it. A file written in pieces is never read half-written on its account.
    if (inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<InotifyWatch>(fd, file.filename().native());
}

}  // namespace malvek::platform
