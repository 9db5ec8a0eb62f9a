#pragma once
// TCP on the IPv4 loopback address.
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/error.hpp"

namespace malvek::platform {

// A connect to 127.0.0.1:`port`, closed at once without a byte sent or read. True when the
// connection was accepted within `limit`: a listener whose queue is full never holds the caller
// (the event loop, while the server starts) longer than that.
bool probe_loopback_port(std::uint16_t port, std::chrono::milliseconds limit);

// A socket listening on 127.0.0.1 on a port the system picked; closed when destroyed. For tests
// and benchmarks that need something to connect to.
class LoopbackListener {
public:
    virtual ~LoopbackListener() = default;
    virtual std::uint16_t port() const = 0;
};
Result<std::unique_ptr<LoopbackListener>> listen_on_loopback();

}  // namespace malvek::platform
