// Start-up that cannot go on, as a person meets it: a port that another program holds, a signal
// during the wait for the server, a server that ends before it is ready, a dialog when nobody reads standard error, and a toolkit
// that cannot start after the server was launched.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "e2e_support.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

const std::string title = "МАЛВЕК";

class StartupFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        fs::create_directories(work);
    }
    fs::path data_dir() const { return fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop"; }
    void expect_server_gone() const {
        auto lines = read_lines(work / "server-pids");
        EXPECT_FALSE(lines.empty()) << "the stand-in listed no processes";
        for (const auto& line : lines)
            EXPECT_FALSE(process_alive(pid_t(std::stoi(line)))) << "server process " << line << " survived";
        EXPECT_FALSE(fs::exists(data_dir() / "server.port"));
        EXPECT_FALSE(fs::exists(data_dir() / "storage" / "runtime" / "server.pid"));
    }

    testing::DesktopSession session;
    fs::path work = session.dir() / "work";
};

TEST_F(StartupFailure, APortFileNamingAnotherProgramsPortEndsStartupBeforeAnyRequestGoesThere) {
    // Another program's listener, which counts every byte any connection sends it.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    std::atomic<long> received{0}, connections{0};
    std::thread reader([&] {
        for (;;) {
            int peer = ::accept(listener, nullptr, nullptr);
            if (peer < 0) return;  // the listener was shut down
            ++connections;
            char buffer[512];
            for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) received += n;
            ::close(peer);
        }
    });

    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {},
                       {{"MALVEK_STANDIN_MODE", "bad-port:" + std::to_string(port)},
                        {"MALVEK_STANDIN_PIDS", (work / "server-pids").string()}},
                       work);
    auto status = shell.wait_exit(30s);
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    reader.join();
    ASSERT_TRUE(status) << "the shell went on with another program's port";
    EXPECT_EQ(*status, 101);
    EXPECT_NE(shell.stderr_text().find("port " + std::to_string(port) + ", which malvek-server reported, belongs to "
                                       "another program"),
              std::string::npos)
        << shell.stderr_text();
    EXPECT_GE(connections.load(), 1) << "the readiness probe connects";
    EXPECT_EQ(received.load(), 0) << "a request (and the launch secret) went to the other program";
    EXPECT_TRUE(visible_windows(title).empty());
    expect_server_gone();
}

TEST_F(StartupFailure, ASignalDuringTheWaitForTheServerEndsTheShellAtOnce) {
    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {},
                       {{"MALVEK_STANDIN_MODE", "never-ready"}, {"MALVEK_STANDIN_PIDS", (work / "server-pids").string()}},
                       work);
    ASSERT_TRUE(wait_until([&] { return fs::exists(work / "server-pids"); }, 20s)) << "the server never started";
    std::this_thread::sleep_for(300ms);  // well inside the readiness wait
    const auto asked = std::chrono::steady_clock::now();
    shell.terminate();
    auto status = shell.wait_exit(5s);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(status) << "the shell kept waiting for its server";
    EXPECT_EQ(*status, 0) << shell.stderr_text();
    EXPECT_LT(took, 2s) << "the signal waited for the readiness wait";
    EXPECT_TRUE(visible_windows(title).empty());
    expect_server_gone();
}

TEST_F(StartupFailure, WithoutAReaderOfStandardErrorTheFailureShowsInADialog) {
    auto exe = make_standin_install(work / "install");
    std::ofstream(work / "not-a-folder") << "a file where the data root's parent should be";
    // Standard error on the null device: neither a terminal, nor a file, nor a pipe.
    ShellProcess shell("/bin/sh", {"-c", "exec \"$0\" 2>/dev/null", exe.string()},
                       {{"XDG_DATA_HOME", (work / "not-a-folder" / "data").string()}}, work);
    std::vector<unsigned long> dialogs;
    ASSERT_TRUE(wait_until([&] { return !(dialogs = visible_windows(title)).empty(); }, 30s))
        << "no dialog appeared";
    EXPECT_FALSE(shell.wait_exit(500ms)) << "the shell ended before the dialog was closed";
    ASSERT_TRUE(request_window_close(dialogs.front()));
    auto status = shell.wait_exit(10s);
    ASSERT_TRUE(status) << "closing the dialog did not end the shell";
    EXPECT_EQ(*status, 101);
}

TEST_F(StartupFailure, TheDisplayGoingAwayRunsTheExitPath) {
    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {}, {{"MALVEK_STANDIN_PIDS", (work / "server-pids").string()}}, work);
    ASSERT_TRUE(wait_until([&] { return !visible_windows(title).empty(); }, 30s)) << shell.stderr_text();
    ASSERT_TRUE(fs::exists(data_dir() / "server.port"));

    const pid_t display = pid_t(std::stoi(read_file(session.dir() / "pids" / "xvfb.pid")));
    ASSERT_EQ(kill(display, SIGKILL), 0);
    auto status = shell.wait_exit(10s);
    ASSERT_TRUE(status) << "the shell outlived its display";
    EXPECT_EQ(*status, 0) << shell.stderr_text();
    expect_server_gone();
}

// The server is launched before the toolkit starts, and starts while the toolkit does: here the
// display accepts the shell's connection and answers nothing until the server has listed itself,
// then hangs up. The toolkit cannot start; the shell ends with its message, the server gone first.
TEST_F(StartupFailure, AToolkitThatCannotStartAfterTheLaunchStopsTheServerFirst) {
    const int number = 900 + int(getpid() % 90);
    const fs::path socket_path = "/tmp/.X11-unix/X" + std::to_string(number);
    fs::create_directories(socket_path.parent_path());
    fs::remove(socket_path);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {},
                       {{"DISPLAY", ":" + std::to_string(number)},
                        {"GDK_BACKEND", "x11"},
                        {"MALVEK_STANDIN_MODE", "never-ready"},
                        {"MALVEK_STANDIN_PIDS", (work / "server-pids").string()}},
                       work);
    const int connection = accept(listener, nullptr, nullptr);
    const bool server_started = wait_until([&] { return fs::exists(work / "server-pids"); }, 20s);
    if (connection >= 0) close(connection);
    close(listener);
    fs::remove(socket_path);
    ASSERT_GE(connection, 0) << "the shell never asked for its display";
    EXPECT_TRUE(server_started) << "the server did not start while the toolkit did";

    auto status = shell.wait_exit(20s);
    ASSERT_TRUE(status) << "the shell did not end without a display";
    EXPECT_EQ(*status, 101) << shell.stderr_text();
    EXPECT_NE(shell.stderr_text().find("GTK could not be initialised"), std::string::npos) << shell.stderr_text();
    expect_server_gone();
}

// A display that accepts the shell's connection and never answers holds the toolkit's start for
// good: a SIGTERM still ends the shell, its server and the server's files within the exit's limit.
TEST_F(StartupFailure, ASignalEndsTheShellEvenWhenItsDisplayNeverAnswers) {
    const int number = 800 + int(getpid() % 90);
    const fs::path socket_path = "/tmp/.X11-unix/X" + std::to_string(number);
    fs::create_directories(socket_path.parent_path());
    fs::remove(socket_path);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {},
                       {{"DISPLAY", ":" + std::to_string(number)},
                        {"GDK_BACKEND", "x11"},
                        {"MALVEK_STANDIN_PIDS", (work / "server-pids").string()}},
                       work);
    const int connection = accept(listener, nullptr, nullptr);  // and never a byte back
    ASSERT_GE(connection, 0) << "the shell never asked for its display";
    ASSERT_TRUE(wait_until([&] { return fs::exists(data_dir() / "server.port"); }, 20s)) << "the server never started";

    const auto asked = std::chrono::steady_clock::now();
    shell.terminate();
    auto status = shell.wait_exit(15s);
    const auto took = std::chrono::steady_clock::now() - asked;
    close(connection);
    close(listener);
    fs::remove(socket_path);
    ASSERT_TRUE(status) << "the shell outlived the signal";
    EXPECT_EQ(*status, 0) << shell.stderr_text();
    EXPECT_LT(took, 10s);
    // What the exit path had no time for, the supervisor does once the shell is gone.
    EXPECT_TRUE(wait_until(
        [&] {
            return !fs::exists(data_dir() / "server.port") &&
                   !fs::exists(data_dir() / "storage" / "runtime" / "server.pid");
        },
        5s));
    expect_server_gone();
}

}  // namespace
}  // namespace malvek::e2e
