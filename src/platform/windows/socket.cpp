/*
 * Uses TCP sockets on the IPv4 loopback address for two jobs: testing whether something accepts
 * connections on a port, and holding a port that the system picks. Both start Winsock through
 * winsock_ready first and create sockets that child processes do not inherit. The probe closes its
 * socket before returning, while the listener keeps its own until it is destroyed.
 */
#include "platform/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/windows/os_error.hpp"

namespace malvek::platform {

namespace {

// The static is initialised once, even under concurrent calls, and a failed start is remembered,
// not retried.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

class WinsockListener final : public LoopbackListener {
public:
    WinsockListener(SOCKET s, std::uint16_t port) : socket_(s), port_(port) {}
    ~WinsockListener() override { closesocket(socket_); }
    std::uint16_t port() const override { return port_; }

private:
    SOCKET socket_;
    std::uint16_t port_;
};

}  // namespace

bool probe_loopback_port(std::uint16_t port, std::chrono::milliseconds limit) {
    if (!winsock_ready()) return false;
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return false;
    // Non-blocking: Windows retries a refused connect for about two seconds, which must not hold
    // the event loop while the server starts.
    u_long non_blocking = 1;
    sockaddr_in addr = loopback(port);
    bool connected = false;
    if (ioctlsocket(s, FIONBIO, &non_blocking) == 0) {
        connected = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // WSAEWOULDBLOCK means the attempt is still under way; other errors mean no connection.
        if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            const long ms = long(limit.count());
            // A limit of 1500 ms becomes 1 s and 500000 µs.
            timeval wait{.tv_sec = ms / 1000, .tv_usec = (ms % 1000) * 1000};
            // Winsock reports a failed connect in the exception set, so a refusal ends the wait
            // early but counts as not connected.
            connected = select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable);
        }
    }
    closesocket(s);
    return connected;
}

Result<std::unique_ptr<LoopbackListener>> listen_on_loopback() {
    if (!winsock_ready()) return fail("Winsock could not be started");
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return fail(win::win32_error_text(WSAGetLastError()));
    // Port 0 asks the system for a free port; getsockname then writes the chosen one into addr.
    sockaddr_in addr = loopback(0);
    int len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 128) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::string text = win::win32_error_text(WSAGetLastError());
        closesocket(s);
        return fail(text);
    }
    return std::make_unique<WinsockListener>(s, ntohs(addr.sin_port));
}

}  // namespace malvek::platform
