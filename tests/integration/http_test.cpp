// HTTP GET against loopback servers made in the test, and the tray-status fetch over it.
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "support/http_test_server.hpp"
#include "tray/tray_poller.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;
using testing::http_response;
using testing::LoopbackHttpServer;
using testing::ServerBehaviour;

TEST(HttpGet, ReturnsStatusAndBodyAndSendsAPlainGet) {
    LoopbackHttpServer server(ServerBehaviour::answer, http_response(200, "{\"has_problems\":false}"));
    auto r = platform::http_get(server.url(), 5s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"has_problems\":false}");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET /api/tray-status HTTP/1.1\r\n")) << requests[0];
    EXPECT_EQ(requests[0].find("Content-Length"), std::string::npos) << "no body";
}

TEST(HttpGet, TheLaunchCookieGoesAsTheRequestsOneCookieHeaderAndNoneWithoutIt) {
    LoopbackHttpServer server(ServerBehaviour::answer, http_response(200, "{}"));
    ASSERT_TRUE(platform::http_get(server.url(), 5s, "malvek_launch=abc-DEF_123"));
    ASSERT_TRUE(platform::http_get_bounded(server.url(), 5s, 1024, "malvek_launch=second"));
    ASSERT_TRUE(platform::http_get(server.url(), 5s));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    auto cookie_lines = [](const std::string& head) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; (at = head.find("\r\nCookie: ", at)) != std::string::npos; at += 2)
            lines.push_back(head.substr(at + 2, head.find("\r\n", at + 2) - at - 2));
        return lines;
    };
    EXPECT_EQ(cookie_lines(requests[0]), std::vector<std::string>{"Cookie: malvek_launch=abc-DEF_123"}) << requests[0];
    EXPECT_EQ(cookie_lines(requests[1]), std::vector<std::string>{"Cookie: malvek_launch=second"}) << requests[1];
    EXPECT_TRUE(cookie_lines(requests[2]).empty()) << requests[2];
}

TEST(HttpGet, ErrorStatusIsAResponse) {
    LoopbackHttpServer server(ServerBehaviour::answer, http_response(503, "busy"));
    auto r = platform::http_get(server.url(), 5s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "busy");
}

TEST(HttpGet, LargeBodyArrivesWhole) {
    std::string body(1024 * 1024, 'x');  // the largest body the Windows client takes
    for (std::size_t i = 0; i < body.size(); i += 4099) body[i] = char('a' + i % 26);
    LoopbackHttpServer server(ServerBehaviour::answer, http_response(200, body));
    auto r = platform::http_get(server.url(), 5s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->body, body);
}

#ifndef _WIN32
TEST(HttpGet, ProxyFromTheEnvironmentIsNotUsed) {
    LoopbackHttpServer server(ServerBehaviour::answer, http_response(200, "direct"));
    // A proxy that refuses every connection: going through it would fail the request.
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    auto r = platform::http_get(server.url(), 5s);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->body, "direct");
}
#endif

#ifndef _WIN32
// A body right at the bound arrives; one byte past it fails without the body, as invalid data
// (which the poller logs). The Windows client refuses bodies past 1 MiB in http_get itself.
TEST(HttpGetBounded, ABodyPastTheBoundIsRefused) {
    const std::size_t bound = 1024 * 1024;
    for (std::size_t size : {bound, bound + 1}) {
        LoopbackHttpServer server(ServerBehaviour::answer, http_response(200, std::string(size, 'x')));
        auto r = platform::http_get_bounded(server.url(), 5s, bound);
        if (size <= bound) {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(r->body.size(), size);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, ErrorKind::invalid_data) << r.error().text;
        }
    }
}

// A server that declares (or not) a huge body and then sends without end as fast as it can,
// until the client goes away. Counts the bytes it managed to send.
class EndlessBodyServer {
public:
    explicit EndlessBodyServer(bool declare_length) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("bind failed");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, declare_length] {
            int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            std::string head = declare_length ? "HTTP/1.1 200 OK\r\nContent-Length: 1610612736\r\n\r\n"
                                              : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
            (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            std::string chunk(64 * 1024, ' ');
            for (;;) {
                ssize_t n = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent_ += std::size_t(n);
            }
            ::close(client);
        });
    }
    ~EndlessBodyServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/tray-status"; }
    std::size_t sent() const { return sent_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> sent_ = 0;
    std::thread thread_;
};

// A declared length past the bound is refused before the body is read; an undeclared one as soon
// as the bytes received pass it. Either way the exchange ends at once, not at the time limit,
// and the server gets to send little more than the bound (plus what the socket buffers hold).
TEST(HttpGetBounded, AnEndlessBodyIsCutShortAtTheBound) {
    for (bool declared : {true, false}) {
        EndlessBodyServer server(declared);
        auto started = std::chrono::steady_clock::now();
        auto r = platform::http_get_bounded(server.url(), 5s, 1024 * 1024);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(r) << "declared " << declared;
        EXPECT_EQ(r.error().kind, ErrorKind::invalid_data) << r.error().text;
        EXPECT_LT(took, 2s) << "declared " << declared;
        // Give the server a moment to see the closed connection.
        std::this_thread::sleep_for(100ms);
        EXPECT_LT(server.sent(), std::size_t(16) * 1024 * 1024) << "declared " << declared;
    }
}
#endif

// A redirect is the answer itself: the status and body of the 3xx come back, and the address
// it names is never asked.
TEST(HttpGet, FollowsNoRedirect) {
    LoopbackHttpServer elsewhere(ServerBehaviour::answer, http_response(200, R"({"has_problems":true})"));
    for (int status : {301, 302, 307, 308}) {
        LoopbackHttpServer server(ServerBehaviour::answer,
                                  "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + elsewhere.url() +
                                      "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
        auto r = platform::http_get(server.url(), 5s);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->status, status);
        EXPECT_EQ(r->body, "moved");
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests()[0];
}

// The poller's reading of what the platform's client brings back from `url`.
std::optional<TrayStatus> fetch_tray_status(const std::string& url) {
    return tray_status_from(platform::http_get(url, tray_request_limit));
}

TEST(HttpGet, RefusedConnectionFailsAtOnce) {
    std::uint16_t port;
    {
        LoopbackHttpServer gone;
        port = gone.port();
    }
    auto started = std::chrono::steady_clock::now();
    auto r = platform::http_get(tray_status_url(port), 5s);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// The one slow test: a server that accepts and never answers, and one that sends its response a
// byte at a time so that no single read waits long, both end in a failure at the overall limit.
TEST(HttpGet, OverallLimitEndsSilentAndTricklingServers) {
    LoopbackHttpServer silent(ServerBehaviour::silent);
    LoopbackHttpServer drip(ServerBehaviour::drip,
                            http_response(200, std::string(200, ' ') + "{\"has_problems\":false}"));
    drip.drip_interval = 100ms;  // the whole response would take about 30 s
    auto timed = [](std::string url) {
        auto started = std::chrono::steady_clock::now();
        bool ok = fetch_tray_status(url).has_value();
        return std::pair(ok, std::chrono::steady_clock::now() - started);
    };
    auto a = std::async(std::launch::async, timed, silent.url());
    auto b = std::async(std::launch::async, timed, drip.url());
    for (auto [ok, took] : {a.get(), b.get()}) {
        EXPECT_FALSE(ok);
        EXPECT_GE(took, 4500ms);
        EXPECT_LE(took, 7s);
    }
    // The trickling exchange may still be going on behind the abandoned request; the next
    // request must not wait for it.
    LoopbackHttpServer fine(ServerBehaviour::answer, http_response(200, "{\"has_problems\":false}"));
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(fetch_tray_status(fine.url()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

struct FetchCase {
    const char* name;
    std::string response;
    bool record;
};

class FetchTrayStatus : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchTrayStatus, OnlyGoodStatusWithAValidRecordSucceeds) {
    LoopbackHttpServer server(ServerBehaviour::answer, GetParam().response);
    EXPECT_EQ(fetch_tray_status(server.url()).has_value(), GetParam().record);
}

const char* const valid = R"({"has_problems":true,"problem_domains":["a"]})";
const FetchCase fetch_cases[] = {
    {"ok", http_response(200, valid), true},
    {"status_299", http_response(299, valid), true},
    {"content_type_ignored",
     "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 22\r\nConnection: close\r\n\r\n"
     "{\"has_problems\":false}",
     true},
    {"server_error_with_valid_json", http_response(500, valid), false},
    {"client_error_400", http_response(400, valid), false},
    {"not_found_404", http_response(404, valid), false},
    {"status_399_is_read", http_response(399, valid), true},
    {"trailing_text", http_response(200, std::string(valid) + " x"), false},
    {"empty_body", http_response(200, ""), false},
    {"rejected_record", http_response(200, R"({"problem_domains":[]})"), false},
    {"not_http", "hello\r\n\r\n", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, FetchTrayStatus, ::testing::ValuesIn(fetch_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace malvek
