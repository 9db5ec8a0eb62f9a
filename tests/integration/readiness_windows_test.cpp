// A port file written in place in pieces by a writer that keeps it open meanwhile: the wait reads
// it once its writer has closed it, never half-written, even when a half-written text would name
// a port that answers.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <thread>

#include "main/readiness.hpp"
#include "platform/socket.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;

// A socket listening on 127.0.0.1:`port`, or INVALID_SOCKET when that port cannot be had.
SOCKET listen_on(std::uint16_t port) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET) return s;
    BOOL exclusive = TRUE;  // another program's socket on the port must not share it with us
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(s, 8) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

TEST(ReadinessPieces, AFileWrittenInPiecesIsReadOnlyOnceItsWriterHasClosedIt) {
    testing::TempDir dir("readiness-pieces");
    const auto port_file = dir.path() / "server.port";
    // The whole text names `full`; its first piece names `partial`, and both answer.
    auto listener = platform::listen_on_loopback().value();
    const std::uint16_t full = listener->port();
    const std::uint16_t partial = full / 10;
    const SOCKET partial_socket = partial >= 1 ? listen_on(partial) : INVALID_SOCKET;
    if (partial_socket == INVALID_SOCKET) GTEST_SKIP() << "port " << partial << " is taken here";

    std::thread writer([&] {
        std::this_thread::sleep_for(30ms);
        const std::string text = std::to_string(full);
        // As the C runtime opens a file: others may read and write it meanwhile.
        HANDLE file = CreateFileW(port_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        WriteFile(file, text.data(), DWORD(text.size() - 1), &written, nullptr);
        FlushFileBuffers(file);  // the first piece is in the file, and the writer keeps it open
        std::this_thread::sleep_for(100ms);
        WriteFile(file, text.data() + text.size() - 1, 1, &written, nullptr);
        CloseHandle(file);
    });
    auto port = wait_until_ready(port_file, 5s);
    writer.join();
    closesocket(partial_socket);
    EXPECT_EQ(port, full) << "the half-written text was taken for the port";
}

}  // namespace
}  // namespace malvek
