#pragma once
// One HTTP/1.1 exchange over a fresh loopback connection, for tests that need a request the
// shell's own client never sends (another method, Host or Origin, a cookie). POSIX only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace malvek::testing {

struct RawResponse {
    int status = 0;
    std::string head, body;  // the head without the blank line that ends it

    // The value of the first header line named `name` (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

// Sends `request` as it stands and reads until the server closes; nothing on a failure or when
// the server has not closed within `limit`.
std::optional<RawResponse> raw_exchange(std::uint16_t port, std::string_view request,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace malvek::testing
