/*
 * Sends the request bytes over a new socket, collects what comes back until the peer closes, and
 * splits it at the first blank line into head and body. The body stays as received, so a chunked
 * one keeps its chunk sizes. header() searches the stored head afresh on each call.
 */
#ifndef _WIN32
#include "support/raw_http.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace malvek::testing {

std::string RawResponse::header(std::string_view name) const {
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    // The colon is part of the match, so "Host" does not stop at "Hostname: x".
    const std::string wanted = lower(std::string(name)) + ":";
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
        const std::size_t start = at + 2, end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (lower(line.substr(0, wanted.size())) == wanted) {
            auto value = line.substr(wanted.size());
            // For a value without any non-space character, min turns npos into the size, so substr
            // returns an empty string instead of throwing.
            return value.substr(std::min(value.find_first_not_of(' '), value.size()));
        }
        at = end;
    }
    return {};
}

std::optional<RawResponse> raw_exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    for (std::string_view rest = request; !rest.empty();) {
        const auto sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) return std::nullopt;
        rest.remove_prefix(std::size_t(sent));
    }
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // One deadline covers all reads, so a trickle of bytes cannot stretch the limit. A
        // negative timeout would make poll wait without end, hence the check before the call.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, int(left.count())) <= 0) return std::nullopt;
        char buffer[8192];
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) return std::nullopt;
        // Only the close ends the response; Content-Length is not consulted, so a connection the
        // server keeps open runs into the limit.
        if (got == 0) break;
        raw.append(buffer, std::size_t(got));
    }
    const auto end = raw.find("\r\n\r\n");
    // "HTTP/1.1 200" is 12 characters, with the status at offset 9.
    if (end == std::string::npos || !raw.starts_with("HTTP/1.") || raw.size() < 12) return std::nullopt;
    return RawResponse{std::atoi(raw.c_str() + 9), raw.substr(0, end), raw.substr(end + 4)};
}

}  // namespace malvek::testing
#endif
