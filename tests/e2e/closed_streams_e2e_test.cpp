// The built shell started with standard streams closed: each one is the null device before any
// library opens a file of its own, so the X connection (or anything else) never takes fd 0, 1 or
// 2 and the server's forwarded lines never go into it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.hpp"

extern char** environ;

namespace malvek::e2e {
namespace {

// An X display on loopback TCP that accepts a connection and never answers it, so that the
// shell waits in the toolkit's display connection with its descriptors in place.
class SilentDisplay {
public:
    SilentDisplay() {
        for (number_ = 40; number_ < 100; ++number_) {
            listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(std::uint16_t(6000 + number_));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 4) == 0)
                return;
            close(listener_);
            listener_ = -1;
        }
    }
    ~SilentDisplay() {
        if (client_ >= 0) close(client_);
        if (listener_ >= 0) close(listener_);
    }
    bool ok() const { return listener_ >= 0; }
    std::string name() const { return "127.0.0.1:" + std::to_string(number_); }
    // True once a client has connected within `limit`.
    bool accept_within(std::chrono::milliseconds limit) {
        pollfd incoming{listener_, POLLIN, 0};
        if (poll(&incoming, 1, int(limit.count())) <= 0) return false;
        client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }

private:
    int number_ = 0;
    int listener_ = -1;
    int client_ = -1;
};

std::string target_of(pid_t pid, int fd) {
    std::error_code ec;
    auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? "(closed)" : target.string();
}

TEST(ClosedStandardStreams, AreTheNullDeviceBeforeAnyLibraryOpensAFile) {
    for (const std::vector<int>& closed : {std::vector<int>{1}, {0}, {2}, {0, 1, 2}}) {
        std::string label = "closed:";
        for (int fd : closed) label += " " + std::to_string(fd);
        SilentDisplay display;
        ASSERT_TRUE(display.ok());

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        for (int fd = 0; fd <= 2; ++fd) {
            if (std::ranges::count(closed, fd)) posix_spawn_file_actions_addclose(&files, fd);
            else posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
        }
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
                !entry.starts_with("GDK_BACKEND="))
                env_strings.push_back(entry);
        }
        env_strings.push_back("DISPLAY=" + display.name());
        env_strings.push_back("GDK_BACKEND=x11");
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string exe = shell_executable().string();
        char* argv[] = {exe.data(), nullptr};
        pid_t shell = -1;
        ASSERT_EQ(posix_spawn(&shell, exe.c_str(), &files, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&files);

        bool connected = display.accept_within(std::chrono::seconds(30));
        EXPECT_TRUE(connected) << label << ": the shell never connected to the display";
        if (connected)
            for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(target_of(shell, fd), "/dev/null") << label << ", fd " << fd;
        kill(shell, SIGKILL);
        waitpid(shell, nullptr, 0);
    }
}

}  // namespace
}  // namespace malvek::e2e
