// The Windows HTTP client's limits against loopback servers: bodies over 1 MiB are refused, a
// redirect is an answer and never followed, and the overall deadline holds with many requests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/http.hpp"
#include "support/http_test_server.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;
using testing::http_response;
using testing::LoopbackHttpServer;
using testing::ServerBehaviour;

// The cases sit on both sides of this limit: a body of 1048576 bytes is accepted, one of 1048577
// is refused.
constexpr std::size_t mib = 1024 * 1024;

// A body without Content-Length, ended by the server closing the connection.
std::string unsized_response(const std::string& body) {
    // With no length in the headers, the client can learn the size only by counting the bytes as
    // they arrive.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body;
}

TEST(WindowsHttpGet, BodiesOverOneMebibyteAreRefused) {
    struct Case {
        const char* what;
        std::string response;
        bool accepted;
    };
    // The 512 MiB case declares 536870912 bytes but carries only "{}", so a refusal that names the
    // limit has to come from the declared length, not from bytes received.
    const Case cases[] = {
        {"exactly 1 MiB", http_response(200, std::string(mib, 'x')), true},
        {"1 MiB and a byte, declared", http_response(200, std::string(mib + 1, 'x')), false},
        {"512 MiB declared, never sent",
         "HTTP/1.1 200 OK\r\nContent-Length: 536870912\r\nConnection: close\r\n\r\n{}", false},
        {"1 MiB and a byte, undeclared", unsized_response(std::string(mib + 1, 'x')), false},
        {"a small undeclared body", unsized_response("{\"has_problems\":false}"), true},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server(ServerBehaviour::answer, c.response);
        const auto started = std::chrono::steady_clock::now();
        auto r = platform::http_get(server.url(), 5s);
        EXPECT_EQ(r.has_value(), c.accepted) << c.what << ": " << (r ? "accepted" : r.error().text);
        // The error must name the limit, so that a timeout or a failed connection does not pass
        // for a refusal. EXPECT_EQ does not stop the test, hence the check of r before error() is
        // read.
        if (!c.accepted && !r) EXPECT_NE(r.error().text.find("1 MiB"), std::string::npos) << c.what;
        // Below the 5s given to http_get, so a client that reaches its verdict only by waiting out
        // the deadline fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.what;
    }
}

TEST(WindowsHttpGet, ARedirectIsTheAnswerAndIsNeverFollowed) {
    // Outlives the loop and is the target of all four redirects, so one look at its requests at
    // the end covers every status.
    LoopbackHttpServer elsewhere(ServerBehaviour::answer, http_response(200, "{\"has_problems\":true}"));
    for (int status : {301, 302, 307, 308}) {
        LoopbackHttpServer server(ServerBehaviour::answer,
                                  "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + elsewhere.url() +
                                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        auto r = platform::http_get(server.url(), 5s);
        ASSERT_TRUE(r) << status << ": " << r.error().text;
        EXPECT_EQ(r->status, status);
        EXPECT_EQ(r->body, "");
        // Exactly one request: the client did not ask the same server again either.
        EXPECT_EQ(server.requests().size(), 1u) << status;
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << "a redirect was followed";
}

TEST(WindowsHttpGet, ManyRequestsInARowEachKeepTheirDeadline) {
    // Requests abandoned at their deadline must not hold up the ones after them.
    LoopbackHttpServer silent(ServerBehaviour::silent);
    LoopbackHttpServer answering(ServerBehaviour::answer, http_response(200, "{}"));
    // Each round puts an answered request straight after an abandoned one, and the next abandoned
    // one after that.
    for (int i = 0; i < 3; ++i) {
        const auto started = std::chrono::steady_clock::now();
        auto stuck = platform::http_get(silent.url(), 300ms);
        EXPECT_FALSE(stuck);
        // The 300ms deadline gets 1.7s of slack for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        auto fine = platform::http_get(answering.url(), 5s);
        ASSERT_TRUE(fine) << fine.error().text;
        EXPECT_EQ(fine->body, "{}");
    }
}

}  // namespace
}  // namespace malvek
