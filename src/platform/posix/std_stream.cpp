#include "platform/std_stream.hpp"
#include "platform/system_stream.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace malvek::platform {

StreamWrite write_system_stream(StandardStream stream, std::string_view text) {
    int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EBADF) return StreamWrite::no_stream;
        if (n <= 0) return StreamWrite::failed;
        text.remove_prefix(std::size_t(n));
    }
    return StreamWrite::written;
}

void ignore_broken_pipe_on_this_thread() {
    // A signal caused by this thread's write stays pending on this thread and is never delivered.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

}  // namespace malvek::platform
