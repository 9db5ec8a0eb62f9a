// Entry point of the shell.
#include "main/setup.hpp"
#include "platform/app.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

namespace {

// A launcher may start the shell with standard input, output or error closed; the libraries would
// then take those numbers for their own files and sockets (the X connection on fd 1 received the
// server's forwarded lines). Each closed one is opened on the null device before anything else:
// from the executable's pre-initialisation, which runs before any shared library's initialisers.
void open_closed_standard_streams(int, char**, char**) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // The lowest free number is taken, which is `fd` itself as the lower ones are open.
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

__attribute__((section(".preinit_array"), used)) void (*const open_streams_first)(int, char**, char**) =
    open_closed_standard_streams;

}  // namespace
#endif

int main() {
    return malvek::platform::run_app(malvek::startup_steps(), malvek::on_run_event,
                                     [](const malvek::Error& error) { malvek::fatal(error.text); });
}
