// Reading one HTTP response from the bytes as they arrive, however the connection cuts them.
#include "platform/posix/http_response_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace malvek::platform {
namespace {

using State = HttpResponseReader::State;
using Failure = HttpResponseReader::Failure;

// Holds what HttpResponseReader reports once a response has been fed to it, so that whole runs can
// be compared. The read helper produces it twice for the same bytes, in one piece and byte by
// byte, and requires equal state, status and body, so each table row below also tests that cuts in
// the input do not matter. The three tests cover complete responses, broken or truncated ones, and
// bodies around the size bound. Feeding goes on while the state is reading; finish then stands for
// the closed connection.
struct Outcome {
    State state;
    int status = 0;
    std::string body;
    HttpResponseReader::Failure failure = HttpResponseReader::Failure::none;
};

// The response fed whole, then one byte at a time; both must read alike. `closes`: the connection
// ends after the bytes.
Outcome read(const std::string& bytes, bool closes, std::size_t max_body = 1024) {
    auto once = [&](std::size_t piece) {
        HttpResponseReader reader(max_body);
        // Stops as soon as the reader is done or failed. Bytes after the end of a response
        // therefore reach it only in the single-piece run, where they sit in the same feed as the
        // body.
        for (std::size_t at = 0; at < bytes.size() && reader.state() == State::reading; at += piece)
            reader.feed(std::string_view(bytes).substr(at, piece));
        if (closes) reader.finish();
        Outcome out{reader.state(), reader.status(), reader.body(), reader.failure()};
        // How much of a body had been gathered before a failure may depend on how the bytes were
        // cut, so it is dropped to keep the two runs comparable.
        if (out.state == State::failed) out.body.clear();
        return out;
    };
    // A piece longer than the input delivers everything in one feed.
    Outcome whole = once(bytes.size() + 1), bytewise = once(1);
    EXPECT_EQ(whole.state, bytewise.state) << bytes;
    EXPECT_EQ(whole.status, bytewise.status) << bytes;
    EXPECT_EQ(whole.body, bytewise.body) << bytes;
    return whole;
}

TEST(HttpResponseReader, ReadsTheBodyByItsLengthItsChunksOrTheConnectionsEnd) {
    struct Case {
        const char* what;
        std::string bytes;
        bool closes;
        int status;
        std::string body;
    };
    // Chunk sizes are hexadecimal: 5 brings "hello" and B, which is 11, brings ", the world",
    // while the extension after the semicolon and the trailer line leave no trace in the body.
    // Chunked coding overrides the length of 99, which would otherwise wait for bytes that never
    // come. With neither, the body runs until the connection closes.
    const std::vector<Case> cases = {
        {"by length, extra bytes ignored", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, 200, "hello"},
        {"a field name in any case", "HTTP/1.1 503 Busy\r\ncontent-length:4\r\n\r\nbusy", false, 503, "busy"},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\nB\r\n, the world\r\n0\r\nX-T: 1\r\n\r\n",
         false, 200, "hello, the world"},
        {"chunked wins over a length", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         false, 200, "ok"},
        {"to the connection's end", "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nuntil the end", true, 200, "until the end"},
        {"an interim response first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false, 201, "ok"},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, ""},
        {"an empty body by length", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", false, 302, ""},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, 200, "ok"},
    };
    for (const auto& c : cases) {
        Outcome got = read(c.bytes, c.closes);
        // Only the row that reads to the connection's end gets a finish call; the others must be
        // recognised as complete from their bytes alone.
        EXPECT_EQ(got.state, State::done) << c.what;
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(got.body, c.body) << c.what;
    }
}

TEST(HttpResponseReader, FailsOnWhatIsNoWholeResponse) {
    struct Case {
        const char* what;
        std::string bytes;
        bool closes;
        HttpResponseReader::Failure failure;
    };
    // The rows that end with a closed connection expect cut_short, because their bytes were valid
    // so far. The malformed rows must fail while the connection is still open. That includes the
    // endless head: about 70 KiB without a line end has to hit a limit on the head, or the reader
    // would buffer without bound.
    const std::vector<Case> cases = {
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, Failure::malformed},
        {"no status", "HTTP/1.1 OK\r\n\r\n", false, Failure::malformed},
        {"a bad length", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", false, Failure::malformed},
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
         Failure::malformed},
        {"a bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, Failure::malformed},
        {"a chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", false,
         Failure::malformed},
        {"cut short in the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true, Failure::cut_short},
        {"cut short in the head", "HTTP/1.1 200 OK\r\nContent-Le", true, Failure::cut_short},
        {"cut short in the chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
         Failure::cut_short},
        {"a head without end", "HTTP/1.1 200 OK\r\n" + std::string(70 * 1024, 'h'), false, Failure::malformed},
    };
    for (const auto& c : cases) {
        Outcome got = read(c.bytes, c.closes);
        EXPECT_EQ(got.state, State::failed) << c.what;
        EXPECT_EQ(got.failure, c.failure) << c.what;
    }
}

TEST(HttpResponseReader, ABodyPastTheBoundFailsAsSoonAsItShows) {
    const std::string ten(10, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        bool closes;
        State state;
    };
    // The bound applies to the running total, and is checked when a size is announced: 4 + 6 = 10
    // passes, while 4 + 7 = 11 fails at the second size line, before its data. Sixteen f digits
    // are the largest 64-bit value, so a total that wrapped around could look small; the row
    // demands a refusal for size. Without any announced size, the eleventh byte itself causes the
    // failure.
    const std::vector<Case> cases = {
        {"length at the bound", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + ten, false, State::done},
        // Declared past the bound: failed before any of the body has come.
        {"length past the bound", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", false, State::failed},
        {"chunks at the bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nxxxx\r\n6\r\nxxxxxx\r\n0\r\n\r\n",
         false, State::done},
        {"chunks past the bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nxxxx\r\n7\r\n", false,
         State::failed},
        {"a huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", false, State::failed},
        {"to the end at the bound", "HTTP/1.1 200 OK\r\n\r\n" + ten, true, State::done},
        {"to the end past the bound", "HTTP/1.1 200 OK\r\n\r\n" + ten + "x", false, State::failed},
    };
    for (const auto& c : cases) {
        // Replaces the helper's default bound of 1024 with 10, the length of the test body.
        Outcome got = read(c.bytes, c.closes, 10);
        EXPECT_EQ(got.state, c.state) << c.what;
        // The reason matters here: an oversized body must be told apart from a malformed one.
        if (c.state == State::failed) EXPECT_EQ(got.failure, Failure::too_large) << c.what;
        if (c.state == State::done) EXPECT_EQ(got.body, ten) << c.what;
    }
}

}  // namespace
}  // namespace malvek::platform
