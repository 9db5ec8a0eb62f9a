#include "platform/relaunch.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.hpp"
#include "platform/posix/os_error.hpp"

extern char** environ;

namespace malvek::platform {

Result<> relaunch_shell(const std::vector<std::string>& args) {
    auto exe = executable_path();
    if (!exe) return std::unexpected(exe.error());

    std::vector<std::string> argv_text{exe->native()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string replaces = std::string(replaced_shell_variable) + "=" + std::to_string(getpid());
    std::vector<std::string> env_text{replaces};
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with(std::string(replaced_shell_variable) + "=")) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // A session of its own: nothing that ends this shell's process group reaches the new one.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int error = posix_spawn(&pid, argv_text.front().c_str(), nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::unexpected(errno_error(error));
    return {};
}

namespace {

// Waits until the process behind `pidfd` has ended or `limit` passed; true once it has ended.
bool wait_for_end(int pidfd, std::chrono::milliseconds limit) {
    pollfd watched{.fd = pidfd, .events = POLLIN, .revents = 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int ready = poll(&watched, 1, int(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

void wait_for_replaced_shell(std::chrono::milliseconds patience) {
    const char* text = std::getenv(replaced_shell_variable);
    if (!text) return;
    const pid_t replaced = pid_t(std::atol(text));
    unsetenv(replaced_shell_variable);  // the server and later relaunches must not inherit it
    if (replaced <= 0) return;
    // Held by a pidfd, a pid that ends and is reused meanwhile is never signalled.
    int fd = int(syscall(SYS_pidfd_open, replaced, 0));
    if (fd < 0) return;  // gone already (or no pidfds: before Linux 5.3, which the shell does not support)
    if (!wait_for_end(fd, patience)) {
        syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        wait_for_end(fd, replaced_shell_end_limit);
    }
    close(fd);
}

}  // namespace malvek::platform
