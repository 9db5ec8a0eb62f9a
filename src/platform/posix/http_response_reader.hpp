#pragma once
// The response to one plain HTTP/1.1 GET, read from its bytes as they arrive: the status line, the
// header fields, and a body delimited by its Content-Length, by chunks, or by the end of the
// connection. Nothing is decoded beyond the chunks (the request asks for no content coding).
#include <cstddef>
#include <string>
#include <string_view>

namespace malvek::platform {

class HttpResponseReader {
public:
    enum class State { reading, done, failed };
    // Why it failed: bytes that are no HTTP response, a body past the bound, or a connection that
    // ended before the response did.
    enum class Failure { none, malformed, too_large, cut_short };

    // A body past `max_body` bytes fails the response as soon as its declared length or the bytes
    // received pass it.
    explicit HttpResponseReader(std::size_t max_body) : max_body_(max_body) {}

    // The next bytes of the connection; what follows the response's end is ignored.
    State feed(std::string_view bytes);
    // The connection has ended: a body delimited by it is complete, anything else cut short.
    State finish();

    State state() const { return state_; }
    int status() const { return status_; }
    std::string& body() { return body_; }
    Failure failure() const { return failure_; }
    const std::string& failure_text() const { return failure_text_; }

private:
    enum class Part { head, body_by_length, body_to_end, chunk_size, chunk_data, chunk_data_end, trailer };

    State fail_with(Failure failure, std::string text);
    State too_large();
    // Takes one whole head from `head_`; false when it is not whole yet.
    bool read_head();
    bool start_body(std::string_view head);
    State read_chunked(std::string_view& bytes);
    // One line of the chunked framing from `bytes`, without its line end; false until it is whole.
    bool take_line(std::string_view& bytes, std::string& line);

    const std::size_t max_body_;
    State state_ = State::reading;
    Part part_ = Part::head;
    std::string head_;  // the head while it arrives, then a line of the chunked framing
    int status_ = 0;
    std::string body_;
    std::size_t left_ = 0;  // of the declared length, or of the chunk
    Failure failure_ = Failure::none;
    std::string failure_text_;
};

}  // namespace malvek::platform
