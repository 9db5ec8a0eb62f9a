/*
 * Waits, up to a deadline, for a finished write to one named file, using an inotify descriptor on
 * its folder. Events for other names are drained and the wait goes on with the time that is left.
 */
#include "platform/file_watch.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/finished_writes.hpp"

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
            // The cast rounds down, so 4.7 ms left reads as 4 and polls for 5, not waking early to
            // spin. At 0 it polls once without waiting.
            int rc = ::poll(&p, 1, int(left.count()) + (left.count() == 0 ? 0 : 1));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) return;
            if (linux_desktop::drain_finished_writes(fd_, name_)) return;
        }
    }

private:
    int fd_;
    std::string name_;
};

}  // namespace

std::unique_ptr<FileWatch> watch_file(const std::filesystem::path& file) {
    int fd = linux_desktop::watch_finished_writes(file);
    // A null result tells the caller that the folder cannot be watched.
    if (fd < 0) return nullptr;
    return std::make_unique<InotifyWatch>(fd, file.filename().native());
}

}  // namespace malvek::platform
