// HTTP GET over a plain socket: one request, one connection, every step within the one limit. The
// shell asks only its own server on loopback, so a poll costs a handful of system calls and no
// library machinery.
#include "platform/http.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "platform/posix/http_response_reader.hpp"
#include "platform/posix/os_error.hpp"

namespace malvek::platform {
namespace {

using Clock = std::chrono::steady_clock;

// "http://host[:port]/path": the authority as given (for the Host field), the host, the port, the
// path with its query.
struct HttpAddress {
    std::string authority, host, port, target;
};

std::optional<HttpAddress> parse_address(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b);
        }))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    HttpAddress address;
    const std::size_t path = url.find_first_of("/?#");
    address.authority = std::string(url.substr(0, path));
    std::string_view target = path == std::string_view::npos ? "/" : url.substr(path);
    target = target.substr(0, target.find('#'));
    address.target = target.starts_with('?') ? "/" + std::string(target) : std::string(target);
    std::string_view authority = address.authority;
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port = "80";
    if (authority.starts_with('[')) {  // [::1]:port
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos ||
        target.find_first_of(" \r\n") != std::string_view::npos)
        return std::nullopt;
    address.host = std::string(host);
    address.port = std::string(port);
    return address;
}

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits until `fd` is ready for `events` or the deadline passes; false at the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max())));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the next call says what is wrong
    }
}

std::unexpected<Error> timed_out(std::chrono::milliseconds limit) {
    return fail(ErrorKind::timed_out, "no whole response within " + std::to_string(limit.count()) + " ms");
}

std::unexpected<Error> connection_error(int err) {
    Error error = errno_error(err);
    error.kind = ErrorKind::unavailable;
    return std::unexpected(std::move(error));
}

}  // namespace

Result<HttpResponse> http_get(std::string_view url, std::chrono::milliseconds limit, std::string_view cookie) {
    return http_get_bounded(url, limit, std::numeric_limits<std::size_t>::max(), cookie);
}

Result<HttpResponse> http_get_bounded(std::string_view url, std::chrono::milliseconds limit, std::size_t max_body,
                                      std::string_view cookie) {
    const auto deadline = Clock::now() + limit;
    auto address = parse_address(url);
    if (!address) return fail(ErrorKind::invalid_data, "not an address: " + std::string(url));
    if (cookie.find_first_of("\r\n") != std::string_view::npos) return fail(ErrorKind::invalid_data, "a cookie cannot span lines");

    // A numeric host (the server's 127.0.0.1) needs no lookup; a name is looked up in the hosts file
    // or the system's resolver.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int err = ::getaddrinfo(address->host.c_str(), address->port.c_str(), &hints, &found); err != 0)
        return fail(ErrorKind::unavailable, std::string(address->host) + ": " + gai_strerror(err));
    const addrinfo first = *found;
    sockaddr_storage peer{};
    std::memcpy(&peer, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);

    Socket socket(::socket(first.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd() < 0) return connection_error(errno);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&peer), first.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return connection_error(errno);
        if (!wait_for(socket.fd(), POLLOUT, deadline)) return timed_out(limit);
        int err = 0;
        socklen_t length = sizeof err;
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
        if (err != 0) return connection_error(err);
    }

    // No content coding asked for: the body is read as sent, and its size is the size on the wire.
    const std::string request = "GET " + address->target + " HTTP/1.1\r\nHost: " + address->authority +
                                "\r\nAccept: */*\r\nConnection: close\r\n" +
                                (cookie.empty() ? std::string() : "Cookie: " + std::string(cookie) + "\r\n") + "\r\n";
    for (std::string_view rest = request; !rest.empty();) {
        const ssize_t n = ::send(socket.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(std::size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_for(socket.fd(), POLLOUT, deadline)) return timed_out(limit);
        } else {
            return connection_error(errno);
        }
    }

    HttpResponseReader reader(max_body);
    std::array<char, 16 * 1024> buffer;
    while (reader.state() == HttpResponseReader::State::reading) {
        const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (n > 0) {
            reader.feed(std::string_view(buffer.data(), std::size_t(n)));
            // A server that never stops sending still ends at the limit.
            if (reader.state() == HttpResponseReader::State::reading && Clock::now() >= deadline) return timed_out(limit);
        } else if (n == 0) {
            reader.finish();
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!wait_for(socket.fd(), POLLIN, deadline)) return timed_out(limit);
        } else {
            return connection_error(errno);
        }
    }
    // Closing with the body unread drops the connection: nothing more of it is taken.
    switch (reader.failure()) {
        case HttpResponseReader::Failure::none: break;
        case HttpResponseReader::Failure::cut_short: return fail(ErrorKind::unavailable, reader.failure_text());
        default: return fail(ErrorKind::invalid_data, reader.failure_text());
    }
    return HttpResponse{.status = reader.status(), .body = std::move(reader.body())};
}

}  // namespace malvek::platform
