// The bundled demo server, run for real: started as the shell starts it, spoken to over loopback
// with the shell's own HTTP client and status reader, and with raw sockets where a test needs a
// client that misbehaves.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "support/standin.hpp"
#include "tray/tray_status.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_text;
using testing::TempDir;

// The folder in the source tree is also the server's working directory, which is why the command
// line can name artisan without a path.
const fs::path kAppDir = fs::path(MALVEK_SOURCE_DIR) / "demo" / "app";

// A socket connected to 127.0.0.1:port, closed when the value goes.
class Socket {
public:
    // A failed connection does not throw; the caller has to ask connected(). The kernel can
    // complete the connection before the server accepts it, so success here does not prove that
    // the server is reading.
    explicit Socket(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Socket() { ::close(fd_); }
    // A copy would close the same descriptor twice. With copying deleted there is no move either,
    // so a container has to hold these through pointers.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return connected_; }
    bool send_all(std::string_view bytes) {
        // A send may take only part of the bytes, so the rest is offered again. Empty input sends
        // nothing and counts as success, which the bare-connect case relies on.
        while (!bytes.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise
            // SIGPIPE and end the whole test program instead of returning an error.
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Everything until the server closes; nothing if it has not closed within `limit`.
    std::optional<std::string> read_until_closed(std::chrono::milliseconds limit) {
        std::string data;
        // The deadline is fixed once, so a server that trickles bytes cannot stretch the limit
        // with each read.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // Zero means the time ran out and a negative value means an error; both count as not
            // closed.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[4096];
            auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0) return std::nullopt;
            // Zero bytes is the orderly close and the only way to a result. A connection closed
            // without any data therefore gives an empty string, which differs from the empty
            // optional of a timeout or a reset.
            if (n == 0) return data;
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The head includes the status line but not the blank line after it, and the body is the rest of
// the bytes exactly as received.
struct RawResponse {
    int status = 0;
    std::string head, body;
};

std::optional<RawResponse> split_response(const std::string& raw) {
    auto end = raw.find("\r\n\r\n");
    // The prefix is 9 characters long, so the status code occupies positions 9 to 11 and the text
    // needs at least 12. In "HTTP/1.1 404 ..." that gives 404.
    if (end == std::string::npos || !raw.starts_with("HTTP/1.1 ") || raw.size() < 12) return std::nullopt;
    return RawResponse{std::stoi(raw.substr(9, 3)), raw.substr(0, end), raw.substr(end + 4)};
}

// One request over a fresh connection. The limit is well below the server's 5 s idle timeout, so
// an answer that only comes once some other connection has timed out counts as no answer.
std::optional<RawResponse> round_trip(std::uint16_t port, std::string_view request,
                                      std::chrono::milliseconds limit = 3s) {
    Socket socket(port);
    // A refused connection, a failed send, a timeout and an unparsable answer all come back as
    // nothing. The request goes out exactly as given, so a caller that wants to be served adds the
    // Host and cookie itself or uses as_shell.
    if (!socket.connected() || !socket.send_all(request)) return std::nullopt;
    // The end of the answer is recognised by the close, not by Content-Length, so this works only
    // with a server that closes after each response.
    auto raw = socket.read_until_closed(limit);
    return raw ? split_response(*raw) : std::nullopt;
}

// The launch secret the tests' server is started with, as the shell would pass it.
constexpr std::string_view kLaunchToken = "demo-test-launch-token_0123456789-abcdefghij";

std::string launch_cookie_header() { return "malvek_launch=" + std::string(kLaunchToken); }

// `request` as the shell sends it: the Host of the server's own origin and the launch cookie
// right after the request line.
std::string as_shell(std::string_view request, std::uint16_t port) {
    std::string text(request);
    const auto line_end = text.find("\r\n");
    // Text without a complete request line has no place for headers and goes back unchanged.
    if (line_end == std::string::npos) return text;
    // "GET / HTTP/1.1", CRLF, CRLF becomes the request line, Host, Cookie and then the second CRLF
    // as the blank line that ends the head. Headers already in the request simply follow the
    // inserted ones.
    text.insert(line_end + 2, "Host: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + launch_cookie_header() + "\r\n");
    return text;
}

std::string post_request(std::string_view path, std::string_view body, std::uint16_t port) {
    // The length is counted in bytes, as HTTP requires, so a body with non-ASCII text is announced
    // correctly too.
    return as_shell("POST " + std::string(path) + " HTTP/1.1\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body),
                    port);
}

// The server as the shell launches it: the interpreter script, "artisan app:serve-local-api
// --port-file <data>/server.port", working directory the app folder, the data folder in the
// environment; its standard output goes to a file the test reads.
class DemoServer {
public:
    explicit DemoServer(const fs::path& data_dir) : data_dir_(data_dir) {
        fs::create_directories(data_dir_);
        std::error_code ignored;
        // A port file left by an earlier server on the same data folder would make wait_for_port
        // return the old port at once, so it goes before the new process starts.
        fs::remove(port_file(), ignored);
        // The strings are built before the fork, so the child has the paths ready and only passes
        // their pointers on.
        const std::string interpreter = (kAppDir / "php" / "php").string();
        const std::string port_path = port_file().string();
        const std::string log_path = (data_dir_ / "server-output.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Truncating at each start means that output() shows only what the current process
            // wrote, even after a restart on the same folder.
            int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            // The child leaves through _exit so that it does not run the test program's exit
            // handlers or flush its copied buffers. 126 stands for a failed change of folder and
            // 127 below for a failed start.
            if (::chdir(kAppDir.c_str()) != 0) _exit(126);
            ::setenv("MALVEK_DATA_DIR", data_dir_.c_str(), 1);
            ::setenv("MALVEK_APP_VERSION", "0.2.1", 1);
            ::setenv("MALVEK_RELEASE_TARGET", "linux-x86_64-test", 1);
            ::setenv("MALVEK_LAUNCH_TOKEN", std::string(kLaunchToken).c_str(), 1);
            ::execl(interpreter.c_str(), interpreter.c_str(), "artisan", "app:serve-local-api", "--port-file",
                    port_path.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed, since a successful call replaces this process.
            _exit(127);
        }
    }
    ~DemoServer() {
        // Once a process has been waited for, its number can be given to another one, so a server
        // that stop() has already collected must not be signalled again. One that did not stop in
        // time is still killed here.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    fs::path port_file() const { return data_dir_ / "server.port"; }
    fs::path pid_file() const { return data_dir_ / "storage" / "runtime" / "server.pid"; }
    pid_t pid() const { return pid_; }
    // This may be called at any time, also while the server runs. If the log does not exist the
    // result is empty, which suits its use in failure messages.
    std::string output() const { return read_text(data_dir_ / "server-output.log").value_or(""); }

    // The port, once the port file holds one; nothing if the server has not written it in time.
    std::optional<std::uint16_t> wait_for_port(std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // A file that is absent or still empty means "not yet", so the loop asks again after
            // 10 ms.
            if (auto text = read_text(port_file()); text && !text->empty()) {
                // The raw text is kept because the conversion below is lenient: it would accept a
                // trailing line break, which the test of the file's format must be able to notice.
                port_text_ = *text;
                return static_cast<std::uint16_t>(std::stoul(*text));
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    const std::string& port_text() const { return port_text_; }

    // The exit status after `signal`, or nothing if the server is still running after `limit`.
    std::optional<int> stop(int signal, std::chrono::milliseconds limit = 5s) {
        ::kill(pid_, signal);
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG the call returns 0 while the process runs. The process id comes back
            // once, when it has ended, and that also collects it.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // Death by a signal is reported the way shells do, so an unhandled SIGTERM gives
                // 128 + 15 = 143. A result of 0 therefore shows that the server handled the signal
                // and exited by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        // reaped_ stays false here, so the destructor still kills and collects the process.
        return std::nullopt;
    }

private:
    fs::path data_dir_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string port_text_;
};

// Each test gets a data folder and a server process of its own, so no record, override or log
// carries over from another test. The helpers ask with the launch cookie, and tests that need
// broken or unusual requests use round_trip instead.
class DemoServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.emplace(scratch.path() / "data");
        auto p = server->wait_for_port();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // valid port.
        ASSERT_TRUE(p) << "no port file; server output:\n" << server->output();
        port = *p;
    }

    platform::HttpResponse get(const std::string& path) {
        // The address is built from the current port on each call, so a test that restarts the
        // server has to update port before it asks again.
        auto r = platform::http_get("http://127.0.0.1:" + std::to_string(port) + path, 5s, launch_cookie_header());
        EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().text);
        // A failed request is recorded as a test failure and the test goes on with an empty
        // response, because a function that returns a value cannot use the fatal assertions.
        return r ? *r : platform::HttpResponse{};
    }
    // The record as the shell's tray poller reads it.
    std::optional<TrayStatus> tray_status() {
        auto r = get("/api/tray-status");
        // The status is checked here as well, so each call also asserts that no status override is
        // active. Tests of the override use get() directly.
        EXPECT_EQ(r.status, 200);
        return parse_tray_status(r.body);
    }

    // Members are destroyed in reverse order, so the server declared below is ended before this
    // folder goes.
    TempDir scratch{"demo-server"};
    // Being optional allows a restart in place: emplace destroys the old object, killing the
    // process if it still runs, before it starts the new one on the same folder.
    std::optional<DemoServer> server;
    std::uint16_t port = 0;
};

// --- start-up: the files the shell relies on ---

TEST_F(DemoServerTest, WritesPortAsDigitsAndItsPidAndReportsWhereItListens) {
    // The whole text has to match, so even a line break after the digits fails.
    EXPECT_TRUE(std::regex_match(server->port_text(), std::regex("[0-9]+")))
        << "'" << server->port_text() << "'";
    EXPECT_NE(port, 0);
    auto pid = read_text(server->pid_file());
    ASSERT_TRUE(pid) << "no pid file";
    // The file names the very process that fork returned. The interpreter script must therefore
    // become the server rather than start it as a child, or the signals sent by stop() would reach
    // the wrong process.
    EXPECT_EQ(std::stol(*pid), server->pid());
    EXPECT_NE(server->output().find("listening on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << server->output();
    // No temporary file of the atomic write is left behind.
    for (const auto& entry : fs::directory_iterator(server->port_file().parent_path()))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
}

TEST(DemoServerCommandLine, RefusesAMissingPortFileOrAnUnknownCommand) {
    const std::string php = (kAppDir / "php" / "php").string();
    const std::string artisan = (kAppDir / "artisan").string();
    // The cases are no option at all, the option without its value, and a command that does not
    // exist.
    for (const char* args :
         {"app:serve-local-api", "app:serve-local-api --port-file", "app:no-such-command"}) {
        std::string command = php + " " + artisan + " " + args + " >/dev/null 2>&1";
        // The call waits for the command to end, so the command has to refuse and exit rather than
        // start serving.
        int status = std::system(command.c_str());
        // The exit code is meaningful only after a normal exit, so death by a signal is ruled out
        // first.
        ASSERT_TRUE(WIFEXITED(status)) << args;
        EXPECT_NE(WEXITSTATUS(status), 0) << args;
    }
}

// --- a client that connects and lingers holds up nobody ---

TEST_F(DemoServerTest, LingeringConnectionsDoNotHoldUpTheNextRequest) {
    struct Case {
        const char* name;
        const char* sent;
    };
    const Case cases[] = {
        {"bare connect, nothing sent (the readiness probe)", ""},
        {"half a request line", "GET /api/tra"},
        {"a head without its end", "GET /api/tray-status HTTP/1.1\r\nAccept: */*\r\n"},
        {"a body shorter than its Content-Length",
         "POST /api/demo/state HTTP/1.1\r\nContent-Length: 50\r\n\r\n{"},
    };
    // The connections stay open until the test ends, so they add up: the request in the last round
    // is answered while all four are pending.
    std::vector<std::unique_ptr<Socket>> lingering;
    for (const auto& c : cases) {
        lingering.push_back(std::make_unique<Socket>(port));
        ASSERT_TRUE(lingering.back()->connected()) << c.name;
        ASSERT_TRUE(lingering.back()->send_all(c.sent)) << c.name;
        // The limit of round_trip is 3 s, shorter than the idle timeout, so the answer cannot have
        // waited for a lingering connection to be dropped.
        auto r = round_trip(port, as_shell("GET /api/tray-status HTTP/1.1\r\n\r\n", port));
        ASSERT_TRUE(r) << c.name << ": no answer while a connection lingers";
        EXPECT_EQ(r->status, 200) << c.name;
        EXPECT_TRUE(parse_tray_status(r->body)) << c.name << ": " << r->body;
    }
}

TEST_F(DemoServerTest, ProbeThatClosesAtOnceLeavesTheServerServing) {
    // Each connection closes at the end of its round without sending a byte, as a readiness probe
    // would.
    for (int i = 0; i < 20; ++i) {
        Socket probe(port);
        ASSERT_TRUE(probe.connected());
    }
    EXPECT_TRUE(tray_status());
}

TEST_F(DemoServerTest, IdleConnectionIsClosedByTheServer) {
    Socket idle(port);
    ASSERT_TRUE(idle.connected());
    // Closed without an answer after the idle timeout (5 s), well before this limit.
    auto rest = idle.read_until_closed(15s);
    ASSERT_TRUE(rest) << "still open";
    // An empty string means a plain close. An error response before the close would show up here
    // as text.
    EXPECT_EQ(*rest, "");
}

// --- the tray-status record and the controls that change it ---

TEST_F(DemoServerTest, FreshRecordReadsAsNoProblemsWithSoundAndNoRelease) {
    auto status = tray_status();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has_problems);
    EXPECT_TRUE(status->problem_domains.empty());
    // No problem has occurred yet, so the token is absent, which the record keeps apart from an
    // empty one.
    EXPECT_FALSE(status->last_new_problem_at);
    EXPECT_TRUE(status->notifications_sound_enabled);
    EXPECT_FALSE(status->release);
}

TEST_F(DemoServerTest, ControlsChangeTheRecordTheShellReads) {
    using Check = std::function<void(const TrayStatus&)>;
    // The steps build on each other and their order matters: the check after clear, for example,
    // expects the token T2 set by the step before it.
    struct Step {
        std::string control;
        Check check;
    };
    const std::vector<std::string> two = {"a.example", "b.example"};
    const Step steps[] = {
        {"/api/demo/problem?domains=a.example,b.example&token=T1",
         [&](const TrayStatus& s) {
             EXPECT_TRUE(s.has_problems);
             EXPECT_EQ(s.problem_domains, two);
             EXPECT_EQ(s.last_new_problem_at, "T1");
         }},
        {"/api/demo/token?token=T2", [&](const TrayStatus& s) {
             EXPECT_TRUE(s.has_problems);
             EXPECT_EQ(s.last_new_problem_at, "T2");
         }},
        {"/api/demo/clear", [&](const TrayStatus& s) {
             EXPECT_FALSE(s.has_problems);
             EXPECT_TRUE(s.problem_domains.empty());
             EXPECT_EQ(s.last_new_problem_at, "T2") << "clearing keeps the newest problem's token";
         }},
        {"/api/demo/token?token=", [&](const TrayStatus& s) { EXPECT_EQ(s.last_new_problem_at, ""); }},
        {"/api/demo/sound?on=0", [&](const TrayStatus& s) { EXPECT_FALSE(s.notifications_sound_enabled); }},
        {"/api/demo/release?target=windows-x86_64-nsis&version=0.3.0%2Bbuild.7",
         [&](const TrayStatus& s) {
             // A fatal assertion is allowed because the lambda returns nothing. It leaves only the
             // lambda, so the remaining steps still run.
             ASSERT_TRUE(s.release);
             EXPECT_EQ(s.release->target, "windows-x86_64-nsis");
             // The query is percent-decoded: %2B arrives as a plus sign, and %20 in the next
             // release step as a space.
             EXPECT_EQ(s.release->version, "0.3.0+build.7");
             // The control does not name an installed version; the value is the one the server was
             // given in its environment at start.
             EXPECT_EQ(s.release->installed_version, "0.2.1");
         }},
        {"/api/demo/release?version=1.0%20beta", [&](const TrayStatus& s) {
             ASSERT_TRUE(s.release);
             EXPECT_EQ(s.release->target, "linux-x86_64-test") << "the server's own target by default";
             EXPECT_EQ(s.release->version, "1.0 beta");
         }},
        {"/api/demo/release?clear=1", [&](const TrayStatus& s) { EXPECT_FALSE(s.release); }},
        {"/api/demo/sound?on=1", [&](const TrayStatus& s) { EXPECT_TRUE(s.notifications_sound_enabled); }},
        {"/api/demo/problem?domains=%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84",
         [&](const TrayStatus& s) {
             EXPECT_EQ(s.problem_domains, std::vector<std::string>{"пример.рф"});
             ASSERT_TRUE(s.last_new_problem_at);
             // A token has to be present and not empty, because the server makes one up when the
             // request names none.
             EXPECT_NE(s.last_new_problem_at, "") << "a fresh token without token=";
         }},
        {"/api/demo/reset", [&](const TrayStatus& s) {
             EXPECT_FALSE(s.has_problems);
             // Unlike clear, reset removes the token as well, so the record is back to its state
             // at first start.
             EXPECT_FALSE(s.last_new_problem_at);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.control);
        auto answer = get(step.control);
        EXPECT_EQ(answer.status, 200) << answer.body;
        // The record is fetched by a separate request, so the check covers what the shell would
        // read next and not what the control itself answered.
        auto status = tray_status();
        ASSERT_TRUE(status) << "the shell would reject the record";
        step.check(*status);
    }
}

TEST_F(DemoServerTest, FreshTokensDifferFromOneProblemToTheNext) {
    get("/api/demo/problem?domains=a.example");
    // The same domain is reported twice without a token, so only a newly made token lets the shell
    // tell the second problem from the first.
    auto first = tray_status();
    get("/api/demo/problem?domains=a.example");
    auto second = tray_status();
    ASSERT_TRUE(first && second && first->last_new_problem_at && second->last_new_problem_at);
    EXPECT_NE(*first->last_new_problem_at, *second->last_new_problem_at);
}

TEST_F(DemoServerTest, PostedStateIsMergedWholeOrRefusedWhole) {
    // Only the listed keys are sent; the others keep their values. The body is assembled from
    // adjacent literals and posted as one JSON object.
    auto merged = round_trip(port, post_request("/api/demo/state",
                                              R"({"has_problems":true,"problem_domains":["x.example"],)"
                                              R"("release":{"target":"t","version":"2.0"}})",
                                              port));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->status, 200) << merged->body;
    auto status = tray_status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->has_problems);
    EXPECT_EQ(status->problem_domains, std::vector<std::string>{"x.example"});
    ASSERT_TRUE(status->release);
    EXPECT_EQ(status->release->version, "2.0");

    // The first five bodies also carry a valid has_problems set to false while the record says
    // true. If the server applied keys one by one before meeting the bad one, the flag would flip
    // and the check below would notice.
    const char* refused[] = {
        R"({"has_problems":false,"unknown_key":1})",
        R"({"has_problems":false,"problem_domains":[1]})",
        R"({"has_problems":false,"notifications_sound_enabled":"no"})",
        R"({"has_problems":false,"release":{"target":"t"}})",
        R"({"has_problems":false,"status_code":99})",
        R"([true])",
        R"(not json)",
    };
    for (const char* body : refused) {
        auto r = round_trip(port, post_request("/api/demo/state", body, port));
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->status, 400) << body;
        // Reading the record again after each refusal shows both that it still parses and that it
        // has not changed.
        auto after = tray_status();
        ASSERT_TRUE(after) << body;
        EXPECT_TRUE(after->has_problems) << body << " changed the record";
    }
}

TEST_F(DemoServerTest, RawBodyAndStatusCodeOverrideTheTrayStatus) {
    get("/api/demo/raw?body=%7B%22has_problems%22%3Afalse%7D%20trailing");
    // The body is decoded and sent back as it is, although the word after the closing brace makes
    // it invalid JSON. This lets a test give the shell a broken record.
    EXPECT_EQ(get("/api/tray-status").body, R"({"has_problems":false} trailing)");
    get("/api/demo/raw?body=%FF%FE");
    EXPECT_EQ(get("/api/tray-status").body, "\xFF\xFE") << "any bytes, not only UTF-8";
    get("/api/demo/raw?body=");
    // An empty body= is an override with no bytes, while leaving the parameter out lifts the
    // override, as the next request does.
    auto empty = get("/api/tray-status");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    get("/api/demo/raw");
    EXPECT_TRUE(parse_tray_status(get("/api/tray-status").body)) << "without body= the record again";

    get("/api/demo/status-code?code=500");
    // The two overrides are independent: this one changes only the status code and leaves the
    // record in the body.
    auto failing = get("/api/tray-status");
    EXPECT_EQ(failing.status, 500);
    EXPECT_TRUE(parse_tray_status(failing.body)) << "a valid body with an error status";
    // A code of two digits is not an HTTP status, so it is refused.
    EXPECT_EQ(get("/api/demo/status-code?code=99").status, 400);
    get("/api/demo/status-code?code=200");
    EXPECT_EQ(get("/api/tray-status").status, 200);
}

TEST_F(DemoServerTest, RecordSurvivesARestartButTheOverridesDoNot) {
    get("/api/demo/problem?domains=a.example&token=KEPT");
    get("/api/demo/release?target=t&version=0.9.0");
    get("/api/demo/status-code?code=503");
    // stop() returns only after the process has ended, so the old server can no longer write to
    // the data folder when the next one reads it.
    ASSERT_EQ(server->stop(SIGTERM), 0);

    server.emplace(scratch.path() / "data");
    auto p = server->wait_for_port();
    ASSERT_TRUE(p) << server->output();
    // The new process reports its own port, which need not be the old one, and the helpers use
    // this member.
    port = *p;
    auto status = tray_status();  // expects 200: the status override is gone
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->has_problems);
    EXPECT_EQ(status->last_new_problem_at, "KEPT");
    ASSERT_TRUE(status->release);
    EXPECT_EQ(status->release->version, "0.9.0");
}

TEST_F(DemoServerTest, UnreadableSavedStateFallsBackToTheDefaults) {
    // The server must be down before its saved state is overwritten, or it could write the file
    // again itself.
    ASSERT_EQ(server->stop(SIGTERM), 0);
    fs::path saved = scratch.path() / "data" / "storage" / "demo-state.json";
    // The first content is not JSON at all. The second parses but has text where a boolean
    // belongs, so the saved values have to be checked and not merely parsed.
    for (const char* content : {"{not json", R"({"has_problems":"yes"})"}) {
        SCOPED_TRACE(content);
        { std::ofstream(saved) << content; }
        server.emplace(scratch.path() / "data");
        auto p = server->wait_for_port();
        // Bad saved state must not keep the server from starting.
        ASSERT_TRUE(p) << server->output();
        port = *p;
        auto status = tray_status();
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->has_problems);
        // Stopping at the end of the round gives the next one a free file to overwrite, as the
        // stop before the loop did for the first.
        ASSERT_EQ(server->stop(SIGTERM), 0);
    }
}

// --- pages, the request log and errors ---

TEST_F(DemoServerTest, DashboardShowsIdentityAndTheNavigationLinks) {
    // A raw request is used because the checks need the response headers as well as the body.
    auto r = round_trip(port, as_shell("GET / HTTP/1.1\r\n\r\n", port));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->head.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << r->head;
    const std::string& html = r->body;
    for (const char* text : {"МАЛВЕК", "0.2.1", "linux-x86_64-test", "<html lang=\"ru\">"})
        EXPECT_NE(html.find(text), std::string::npos) << text;
    // The next port number serves only as text in a link to another origin on the same host;
    // nothing has to listen there.
    const std::string p = std::to_string(port), other = std::to_string(port + 1);
    const std::pair<const char*, std::string> links[] = {
        {"link-local", "/about"},
        {"link-localhost", "http://localhost:" + p + "/"},
        {"link-other-port", "http://127.0.0.1:" + other + "/"},
        {"link-https", "https://example.org/"},
        {"link-blank", "https://example.org/new-window\" target=\"_blank"},
        {"link-mailto", "mailto:support@example.org"},
    };
    // The check closes the value with a quote, and the link-blank entry makes use of that: it
    // brings its own closing quote and an open target attribute, so the text searched for ends in
    // target="_blank".
    for (const auto& [id, href] : links)
        EXPECT_NE(html.find(std::string("id=\"") + id + "\" href=\"" + href + "\""), std::string::npos) << id;
    // The page must work without a network, so no src attribute may point to an http or https
    // address. Links are not affected.
    EXPECT_EQ(html.find("src=\"http"), std::string::npos) << "no outside resources";
    EXPECT_EQ(get("/about").status, 200);
}

TEST_F(DemoServerTest, DashboardFormsComeBackToTheDashboard) {
    auto r = round_trip(port, as_shell("GET /api/demo/problem?domains=a.example&back=1 HTTP/1.1\r\n\r\n", port));
    ASSERT_TRUE(r);
    // After a 303 the browser fetches the new address with a plain GET, so reloading the dashboard
    // does not repeat the action.
    EXPECT_EQ(r->status, 303);
    // The line break in front ties the match to the start of a header line.
    EXPECT_NE(r->head.find("\r\nLocation: /"), std::string::npos) << r->head;
    auto status = tray_status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->has_problems);
}

TEST_F(DemoServerTest, RequestLogListsThePathsAskedFor) {
    get("/");
    get("/api/tray-status");
    auto log = json::parse(get("/api/demo/requests").body);
    std::vector<std::string> paths;
    for (const auto& entry : log.at("requests")) paths.push_back(entry.at("path"));
    // The size is checked before stepping back three from the end. Only the tail is compared, so
    // earlier requests in the log do not matter.
    ASSERT_GE(paths.size(), 3u);
    // The request for the log is itself the last entry, so the server records a request before it
    // builds the answer.
    EXPECT_EQ(std::vector<std::string>(paths.end() - 3, paths.end()),
              (std::vector<std::string>{"/", "/api/tray-status", "/api/demo/requests"}));
}

TEST_F(DemoServerTest, BadRequestsAreAnsweredAndTheServerGoesOn) {
    struct Case {
        const char* request;
        int status;
    };
    // The codes separate the causes: 400 for a malformed request or parameter, 404 for an unknown
    // path, 405 for a method the path does not take and 501 for a transfer coding that is not
    // supported.
    const Case cases[] = {
        {"NONSENSE\r\n\r\n", 400},
        {"GET /api/tray-status HTTP/1.1\r\nno colon here\r\n\r\n", 400},
        {"GET /api/nothing-here HTTP/1.1\r\n\r\n", 404},
        {"GET /nothing-here HTTP/1.1\r\n\r\n", 404},
        {"DELETE /api/tray-status HTTP/1.1\r\n\r\n", 405},
        {"POST /api/demo/state HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"GET /api/demo/sound?on=maybe HTTP/1.1\r\n\r\n", 400},
        {"GET /api/demo/release?target=t HTTP/1.1\r\n\r\n", 400},
        {"GET /api/demo/token?token=%FF HTTP/1.1\r\n\r\n", 400},
        {"GET /api/demo/problem?domains=a.example,%C3 HTTP/1.1\r\n\r\n", 400},
        {"GET /api/demo/problem?domains[]=a.example HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        // The Host and cookie are added to each case, so a refusal comes from the flaw named in
        // the table and not from a missing launch secret.
        auto r = round_trip(port, as_shell(c.request, port));
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->status, c.status) << c.request;
    }
    auto status = tray_status();
    ASSERT_TRUE(status) << "a refused request leaves the record readable";
    EXPECT_FALSE(status->has_problems);
}

// --- only the shell that launched it gets an answer ---

TEST_F(DemoServerTest, OnlyRequestsWithTheLaunchCookieTheServersHostAndNoForeignOriginAreServed) {
    const std::string p = std::to_string(port);
    // These tests put their headers together by hand, because as_shell would add the very headers
    // whose absence or change is being tried.
    const std::string own_host = "Host: 127.0.0.1:" + p + "\r\n";
    const std::string cookie = "Cookie: " + launch_cookie_header() + "\r\n";
    std::string wrong_last = std::string(kLaunchToken);
    // Only the last character changes, j to k, so the wrong secret has the right length and a
    // comparison that stops early would accept it.
    wrong_last.back() = wrong_last.back() == 'j' ? 'k' : 'j';
    auto post = [](const std::string& headers) {
        // The 21 in Content-Length is the byte count of the body at the end and has to change with
        // it. The headers passed in must each end with a line break.
        return "POST /api/demo/state HTTP/1.1\r\n" + headers +
               "Content-Type: application/json\r\nContent-Length: 21\r\n\r\n{\"has_problems\":true}";
    };
    // This GET changes the record when it is served, so a refusal can be confirmed by the record
    // as well as by the status.
    const std::string get_problem = "GET /api/demo/problem?domains=evil.example HTTP/1.1\r\n";
    struct Case {
        std::string name;
        std::string request;
        int status;
    };
    // Cookie and Host have to match exactly in every request, while Origin is judged only on a
    // POST, where it may be absent or the server's own. A GET with a foreign Origin is therefore
    // served.
    const Case cases[] = {
        {"no cookie", get_problem + own_host + "\r\n", 403},
        {"HEAD without a cookie", "HEAD / HTTP/1.1\r\n" + own_host + "\r\n", 403},
        {"a wrong secret of the same length", get_problem + own_host + "Cookie: malvek_launch=" + wrong_last + "\r\n\r\n", 403},
        {"the secret's first half",
         get_problem + own_host + "Cookie: malvek_launch=" + std::string(kLaunchToken.substr(0, 20)) + "\r\n\r\n", 403},
        {"the secret under another cookie name",
         get_problem + own_host + "Cookie: other=" + std::string(kLaunchToken) + "\r\n\r\n", 403},
        {"the right cookie", get_problem + own_host + cookie + "\r\n", 200},
        {"the right cookie among the page's own",
         get_problem + own_host + "Cookie: session=abc; malvek_launch=" + std::string(kLaunchToken) + "; theme=dark\r\n\r\n",
         200},
        {"a foreign Host (DNS rebinding)", get_problem + "Host: evil.example\r\n" + cookie + "\r\n", 403},
        {"Host without the port", get_problem + "Host: 127.0.0.1\r\n" + cookie + "\r\n", 403},
        {"Host localhost", get_problem + "Host: localhost:" + p + "\r\n" + cookie + "\r\n", 403},
        {"no Host", get_problem + cookie + "\r\n", 403},
        {"a POST from a foreign Origin", post(own_host + cookie + "Origin: http://evil.example\r\n"), 403},
        {"a POST from the server's host on another port",
         post(own_host + cookie + "Origin: http://127.0.0.1:" + std::to_string(port + 1) + "\r\n"), 403},
        {"a POST from the server's own origin", post(own_host + cookie + "Origin: http://127.0.0.1:" + p + "\r\n"), 200},
        {"a POST without Origin", post(own_host + cookie), 200},
        {"a GET from a foreign Origin", get_problem + own_host + cookie + "Origin: http://evil.example\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = round_trip(port, c.request);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        // The record is read with the correct Host and cookie whatever the case sent, so this
        // works after a refusal too.
        auto status = tray_status();
        ASSERT_TRUE(status);
        if (c.status == 403) {
            // A response to HEAD has no body, so the message can be looked for only in the others.
            if (!c.request.starts_with("HEAD"))
                EXPECT_NE(r->body.find("Откройте приложение из окна МАЛВЕК"), std::string::npos) << r->body;
            EXPECT_FALSE(status->has_problems) << "a refused request changed nothing";
        } else {
            // Each served case sets a problem. The reset that follows puts the flag back, so the
            // next refused case again starts from false.
            EXPECT_TRUE(status->has_problems);
        }
        get("/api/demo/reset");
    }
}

// --- children, for tests of ending the whole tree ---

// Field `index` (1-based, as in proc(5)) of /proc/<pid>/stat.
long stat_field(std::uint32_t pid, int index) {
    auto stat = read_text("/proc/" + std::to_string(pid) + "/stat").value_or("");
    // The second field is the program name in parentheses and may itself contain spaces or
    // parentheses, so counting starts after the last closing one.
    auto paren = stat.rfind(')');
    // A process that is gone gives -1, which equals no process id and makes the comparisons for
    // equality fail.
    if (paren == std::string::npos) return -1;
    std::istringstream rest(stat.substr(paren + 2));
    std::string field;
    // The text now begins at field 3, the state. For index 4 the loop reads the state and then the
    // parent; for index 6 it goes on through the process group to the session.
    for (int i = 3; i <= index && rest >> field; ++i) {}
    return std::stol(field);
}

// Ends the listed processes when the test ends, however it ends.
struct KillAtEnd {
    // Each id is added as soon as it is known, so a failure between two spawns still ends the
    // first child.
    std::vector<std::uint32_t> pids;
    ~KillAtEnd() {
        for (auto pid : pids) testing::kill_process(pid);
    }
};

TEST_F(DemoServerTest, SpawnedChildrenAreTheServersOwnAndOneLeavesItsSession) {
    KillAtEnd children;
    auto attached = json::parse(get("/api/demo/spawn").body).at("pid").get<std::uint32_t>();
    children.pids.push_back(attached);
    auto detached = json::parse(get("/api/demo/spawn?detach=1").body).at("pid").get<std::uint32_t>();
    children.pids.push_back(detached);
    // The parent has to be read while the server runs, because its children get another parent
    // once it has ended.
    EXPECT_EQ(stat_field(attached, 4), server->pid()) << "parent";
    EXPECT_EQ(stat_field(detached, 4), server->pid()) << "parent";
    // A session carries the number of the process that created it. The attached child is not such
    // a leader, while the detached one is, so ending the server's session alone would miss it.
    EXPECT_NE(stat_field(attached, 6), attached) << "session";
    EXPECT_EQ(stat_field(detached, 6), detached) << "a session of its own";
    // The children do not hold the server up when it is told to stop, and outlive it: ending
    // them is the shell's job.
    EXPECT_EQ(server->stop(SIGTERM), 0);
    EXPECT_TRUE(testing::process_running(attached));
    EXPECT_TRUE(testing::process_running(detached));
}

// --- stopping ---

TEST_F(DemoServerTest, TerminateAndInterruptEndItCleanlyLeavingTheShellsFiles) {
    // The test covers both signals with one server each: the first is stopped by SIGTERM, its
    // successor by SIGINT.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Socket lingering(port);  // an open connection must not keep it alive
        EXPECT_EQ(server->stop(signal), 0);
        EXPECT_TRUE(fs::exists(server->port_file())) << "the port file is the shell's to delete";
        // The restart comes after the check of the port file, because starting a server on the
        // same folder deletes that file first.
        server.emplace(scratch.path() / "data");
        auto p = server->wait_for_port();
        ASSERT_TRUE(p) << server->output();
        port = *p;
    }
}

}  // namespace
}  // namespace malvek
#endif
