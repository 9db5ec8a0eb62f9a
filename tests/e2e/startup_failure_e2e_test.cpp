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

// An X display socket that accepts the shell's connection and never answers it.
class SilentDisplay {
public:
    explicit SilentDisplay(int number) : number_(number), path_("/tmp/.X11-unix/X" + std::to_string(number)) {
        fs::create_directories(path_.parent_path());
        fs::remove(path_);
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        listening_ = listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(listener_, 4) == 0;
    }
    ~SilentDisplay() { hang_up(); }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    bool listening() const { return listening_; }
    std::string name() const { return ":" + std::to_string(number_); }
    int accept_one() { return accept(listener_, nullptr, nullptr); }
    // No more connections: the socket and its file go.
    void hang_up() {
        if (listener_ < 0) return;
        close(listener_);
        listener_ = -1;
        fs::remove(path_);
    }

private:
    int number_;
    fs::path path_;
    int listener_ = -1;
    bool listening_ = false;
};

// The server is launched before the toolkit starts, and starts while the toolkit does: here the
// display accepts the shell's connection and answers nothing until the server has listed itself,
// then hangs up. The toolkit cannot start; the shell ends with its message, the server gone first.
TEST_F(StartupFailure, AToolkitThatCannotStartAfterTheLaunchStopsTheServerFirst) {
    SilentDisplay display(900 + int(getpid() % 90));
    ASSERT_TRUE(display.listening());

    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {},
                       {{"DISPLAY", display.name()},
                        {"GDK_BACKEND", "x11"},
                        {"MALVEK_STANDIN_MODE", "never-ready"},
                        {"MALVEK_STANDIN_PIDS", (work / "server-pids").string()}},
                       work);
    const int connection = display.accept_one();
    const bool server_started = wait_until([&] { return fs::exists(work / "server-pids"); }, 20s);
    if (connection >= 0) close(connection);
    display.hang_up();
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
    SilentDisplay display(800 + int(getpid() % 90));
    ASSERT_TRUE(display.listening());

    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {},
                       {{"DISPLAY", display.name()},
                        {"GDK_BACKEND", "x11"},
                        {"MALVEK_STANDIN_PIDS", (work / "server-pids").string()}},
                       work);
    const int connection = display.accept_one();  // and never a byte back
    ASSERT_GE(connection, 0) << "the shell never asked for its display";
    ASSERT_TRUE(wait_until([&] { return fs::exists(data_dir() / "server.port"); }, 20s)) << "the server never started";

    const auto asked = std::chrono::steady_clock::now();
    shell.terminate();
    auto status = shell.wait_exit(15s);
    const auto took = std::chrono::steady_clock::now() - asked;
    close(connection);
    display.hang_up();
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
