// A port file written in place in pieces: the wait reads it once its writer has closed it, never
// half-written, even when a half-written text would name a port that answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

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
