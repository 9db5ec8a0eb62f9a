// Readiness where only Linux can stage it: a port file written in place in pieces is read once its
// writer has closed it, never half-written, even when a half-written text would name a port that
// answers; a listener with a full queue does not hold the probe.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "main/readiness.hpp"
#include "platform/socket.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;

// A socket listening on 127.0.0.1:`port`, or -1 when that port cannot be had.
int listen_on(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

TEST(ReadinessPieces, AFileWrittenInPiecesIsReadOnlyOnceItIsClosed) {
    testing::TempDir dir("readiness-pieces");
    const auto port_file = dir.path() / "server.port";
    // The whole text names `full`; its first piece names `partial`, and both answer.
    auto listener = platform::listen_on_loopback().value();
    const std::uint16_t full = listener->port();
    const std::uint16_t partial = full / 10;
    const int partial_fd = partial >= 1 ? listen_on(partial) : -1;
    if (partial_fd < 0) GTEST_SKIP() << "port " << partial << " is taken here";

    std::thread writer([&] {
        std::this_thread::sleep_for(30ms);
        const std::string text = std::to_string(full);
        std::FILE* file = std::fopen(port_file.c_str(), "w");
        std::fputs(text.substr(0, text.size() - 1).c_str(), file);
        std::fflush(file);  // the first piece is in the file, and the writer keeps it open
        std::this_thread::sleep_for(100ms);
        std::fputs(text.substr(text.size() - 1).c_str(), file);
        std::fclose(file);
    });
    auto port = wait_until_ready(port_file, 5s);
    writer.join();
    close(partial_fd);
    EXPECT_EQ(port, full) << "the half-written text was taken for the port";
}

}  // namespace
}  // namespace malvek

namespace malvek {
namespace {

// The probe runs on the event loop while the server starts: a listener that accepts nothing more
// (its queue full) must not hold it beyond the probe's limit.
TEST(LoopbackProbe, AListenerWithAFullQueueIsNotReadyWithinTheLimit) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::uint16_t port = ntohs(addr.sin_port);
    ASSERT_TRUE(platform::probe_loopback_port(port, 200ms)) << "an open queue accepts";

    // Fill the queue with connections nobody accepts, until a probe is no longer accepted.
    std::vector<int> queued;
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        queued.push_back(fd);
        std::this_thread::sleep_for(20ms);
        const auto started = std::chrono::steady_clock::now();
        full = !platform::probe_loopback_port(port, 200ms);
        if (full) EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the probe held its caller";
    }
    for (int fd : queued) close(fd);
    close(listener);
    EXPECT_TRUE(full) << "the queue never filled";
}

}  // namespace
}  // namespace malvek
