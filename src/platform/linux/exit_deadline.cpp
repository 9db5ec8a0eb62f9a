/*
 * Puts a handler in front of the ones already installed: it writes a byte to a pipe and calls the
 * earlier handler, while a detached thread wakes on that byte, sleeps for the limit and ends the
 * process. The pipe and thread are ready before the first handler goes in, so the handler has a
 * descriptor to write to.
 */
#include "platform/linux/exit_deadline.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

namespace malvek::platform::linux_desktop {
namespace {

int wake_write = -1;  // written (one byte) by the handler: async-signal-safe
struct sigaction previous[NSIG];

void on_signal(int signal_number, siginfo_t* info, void* context) {
    // write may change errno under the code the signal interrupted.
    const int saved_errno = errno;
    const char byte = 1;
    (void)!write(wake_write, &byte, 1);
    errno = saved_errno;
    const struct sigaction& before = previous[signal_number];
    // The flag tells which member of the handler union is valid. SIG_DFL and SIG_IGN are markers,
    // not functions to call.
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction) before.sa_sigaction(signal_number, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler) {
        before.sa_handler(signal_number);
    }
}

}  // namespace

void end_within_limit_after(std::initializer_list<int> signals, std::chrono::milliseconds limit) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The reading end blocks: the thread waits there until the first signal.
    fcntl(ends[0], F_SETFL, 0);
    try {
        std::thread([read_end = ends[0], limit] {
            char byte;
            ssize_t got;
            do got = read(read_end, &byte, 1);
            while (got < 0 && errno == EINTR);
            if (got != 1) return;
            std::this_thread::sleep_for(limit);
            // Skips atexit handlers and static destructors, which could wait on the stuck main
            // thread.
            _exit(0);
        }).detach();
    } catch (const std::system_error&) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    wake_write = ends[1];
    for (int signal_number : signals) {
        struct sigaction ours {};
        ours.sa_sigaction = on_signal;
        ours.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&ours.sa_mask);
        sigaction(signal_number, &ours, &previous[signal_number]);
    }
}

}  // namespace malvek::platform::linux_desktop
