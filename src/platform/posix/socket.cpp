/*
 * Probes and opens TCP sockets on 127.0.0.1. Both functions build their address with loopback: the
 * probe with the port to test, the listener with port 0, which leaves the choice to the system.
 * The descriptor is closed before returning, except after a successful listen, where PosixListener
 * takes it over.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace malvek::platform {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

class PosixListener final : public LoopbackListener {
public:
    PosixListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    ~PosixListener() override { ::close(fd_); }
    std::uint16_t port() const override { return port_; }

private:
    int fd_;
    std::uint16_t port_;
};

}  // namespace

bool probe_loopback_port(std::uint16_t port, std::chrono::milliseconds limit) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in addr = loopback(port);
    // On loopback the answer is nearly always immediate; only a full accept queue leaves the
    // connection in progress.
    bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // A connect interrupted by a signal carries on in the background, as one in progress does.
    // POLLOUT only tells that it has finished, well or badly, so SO_ERROR is read to tell a
    // refusal from a connection.
    if (!accepted && (errno == EINPROGRESS || errno == EINTR)) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        accepted = ::poll(&p, 1, int(limit.count())) == 1 &&
                   ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return accepted;
}

Result<std::unique_ptr<LoopbackListener>> listen_on_loopback() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Taken before close, which may overwrite errno.
        std::string text = std::strerror(errno);
        ::close(fd);
        return fail(text);
    }
    // getsockname has replaced port 0 in addr with the chosen port, in network byte order.
    return std::make_unique<PosixListener>(fd, ntohs(addr.sin_port));
}

}  // namespace malvek::platform
