/*
 * Parses an HTTP/1.x response as a state machine that accepts its bytes in pieces of any size.
 * Bytes gather in `head_` until the head is whole; start_body then picks from the status and
 * fields how the body is delimited, and later bytes follow that choice through `part_`. `left_`
 * counts down the current length or chunk, and `body_` stays within `max_body_`. Once the state is
 * done or failed, further bytes change nothing. The caller must call finish when the connection
 * closes, as some bodies end only there.
 */
#include "platform/posix/http_response_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace malvek::platform {

namespace {

// A head or a framing line longer than this is no response of a server of ours.
constexpr std::size_t max_head = 64 * 1024;
// Holds for each chunk size line, each line end after a chunk and each trailer line, not for their
// sum.
constexpr std::size_t max_framing_line = 4 * 1024;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Where the head ends (the empty line) in `text`, just past it; npos while it has not come.
std::size_t head_end(std::string_view text) {
    // Accepts bare "\n" as well as "\r\n" line ends. In "A: b\r\n\r\n" the first '\n' is at 5,
    // followed by "\r\n" at 6 and 7, so the result is 8, the first byte of the body.
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == '\n') return at + 2;
        if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n') return at + 3;
    }
    return std::string_view::npos;
}

}  // namespace

// Failure is final: feed and finish return early once the state is no longer reading, so the first
// reason is the one kept.
HttpResponseReader::State HttpResponseReader::fail_with(Failure failure, std::string text) {
    failure_ = failure;
    failure_text_ = std::move(text);
    state_ = State::failed;
    return state_;
}

HttpResponseReader::State HttpResponseReader::too_large() {
    return fail_with(Failure::too_large, "the response body is larger than " + std::to_string(max_body_) + " bytes");
}

// Reads the status and fields of one whole head and sets `part_` for what follows. False means the
// response has failed; true can also mean it is already done, which read_head checks.
bool HttpResponseReader::start_body(std::string_view head) {
    // "HTTP/1.1 200 OK"
    const std::size_t line_end = head.find('\n');
    std::string_view status_line = trimmed(head.substr(0, line_end));
    // The three status digits sit at 9 to 11, so 12 characters are the least that can be read
    // below.
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ') {
        fail_with(Failure::malformed, "not an HTTP response");
        return false;
    }
    int status = 0;
    auto [end, ec] = std::from_chars(status_line.data() + 9, status_line.data() + 12, status);
    // Parsing must stop exactly at 12: "20 " stops early and is refused, and "2000" is refused for
    // its fourth digit.
    if (ec != std::errc() || end != status_line.data() + 12 || status < 100 || status > 999 ||
        (status_line.size() > 12 && status_line[12] != ' ')) {
        fail_with(Failure::malformed, "not an HTTP status: " + std::string(status_line));
        return false;
    }
    bool chunked = false, has_length = false;
    std::uint64_t length = 0;
    for (std::string_view rest = head.substr(line_end + 1); !rest.empty();) {
        const std::size_t next = rest.find('\n');
        std::string_view line = trimmed(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const std::size_t colon = line.find(':');
        // Also passes over the empty line that closes the head.
        if (line.empty() || colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
        if (equal_ignoring_case(name, "Content-Length")) {
            std::uint64_t declared = 0;
            auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), declared);
            // The whole value must be a number, so "5x" and an empty value fail. A repeated field
            // is accepted only with the same number, since two lengths would leave the body's end
            // in doubt.
            if (error != std::errc() || at != value.data() + value.size() || (has_length && declared != length)) {
                fail_with(Failure::malformed, "a bad Content-Length: " + std::string(value));
                return false;
            }
            has_length = true;
            length = declared;
        } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
            // The last coding decides; only chunked is ever sent to a client that asks for none.
            std::string_view last = trimmed(value.substr(value.rfind(',') == std::string_view::npos ? 0 : value.rfind(',') + 1));
            chunked = equal_ignoring_case(last, "chunked");
        }
    }
    status_ = status;
    // `part_` is still head here, so the bytes after a 100 are read as a new head, whose status
    // replaces this one.
    if (status < 200) return true;  // an interim response: the real one follows
    // These two never carry a body, whatever length their fields declare.
    if (status == 204 || status == 304) {
        state_ = State::done;
    } else if (chunked) {
        // Chunks are tested before the length, so a Content-Length sent beside them is ignored.
        part_ = Part::chunk_size;
    } else if (has_length) {
        // Compared at 64 bits, before the cast to size_t could shorten it.
        if (length > max_body_) {
            too_large();
            return false;
        }
        left_ = std::size_t(length);
        part_ = Part::body_by_length;
        // With nothing to wait for, no later feed would come to end the response.
        if (left_ == 0) state_ = State::done;
    } else {
        part_ = Part::body_to_end;
    }
    return true;
}

bool HttpResponseReader::read_head() {
    const std::size_t end = head_end(head_);
    if (end == std::string_view::npos) {
        if (head_.size() > max_head) fail_with(Failure::malformed, "the response's head is too long");
        return false;
    }
    // Copied out because feeding it may append to `head_`, which is cut and cleared first.
    std::string rest = head_.substr(end);
    head_.resize(end);
    if (!start_body(head_)) return false;
    head_.clear();
    if (state_ == State::done) return true;
    // What came after the head belongs to the body (or to the next head after an interim one).
    feed(rest);
    return true;
}

// Appends to `line`, so a line split between two feeds is joined: "1" and then "a\r\n" leave
// "1a\r", which callers trim. They must clear `line` after using a whole one. A false result means
// either more bytes are needed or the line was too long; the state tells which.
bool HttpResponseReader::take_line(std::string_view& bytes, std::string& line) {
    const std::size_t end = bytes.find('\n');
    line.append(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.size() > max_framing_line) {
        fail_with(Failure::malformed, "a chunk's framing line is too long");
        return false;
    }
    return end != std::string_view::npos;
}

// Works through as many framing lines and chunks as `bytes` holds; `part_`, `left_` and `head_`
// carry an unfinished one over to the next feed.
HttpResponseReader::State HttpResponseReader::read_chunked(std::string_view& bytes) {
    while (state_ == State::reading && !bytes.empty()) {
        switch (part_) {
            case Part::chunk_size: {
                if (!take_line(bytes, head_)) return state_;
                // Anything after ';' is a chunk extension and is dropped; the size is hexadecimal,
                // so "1a;x" announces 26 bytes.
                std::string_view size_text = trimmed(std::string_view(head_).substr(0, head_.find(';')));
                std::uint64_t size = 0;
                auto [at, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
                if (size_text.empty() || ec != std::errc() || at != size_text.data() + size_text.size())
                    return fail_with(Failure::malformed, "a bad chunk size");
                head_.clear();
                if (size == 0) {
                    part_ = Part::trailer;
                } else {
                    // Checked before any of the chunk is stored. `body_` never exceeds
                    // `max_body_`, so the subtraction cannot wrap, whereas adding a huge size
                    // could.
                    if (size > max_body_ - body_.size()) return too_large();
                    left_ = std::size_t(size);
                    part_ = Part::chunk_data;
                }
                break;
            }
            case Part::chunk_data: {
                const std::size_t n = std::min(left_, bytes.size());
                body_.append(bytes.substr(0, n));
                bytes.remove_prefix(n);
                left_ -= n;
                if (left_ == 0) part_ = Part::chunk_data_end;
                break;
            }
            case Part::chunk_data_end:
                if (!take_line(bytes, head_)) return state_;
                // The data must be followed directly by a line end; other text there means the
                // size and the data disagree.
                if (!trimmed(head_).empty()) return fail_with(Failure::malformed, "a chunk longer than its size");
                head_.clear();
                part_ = Part::chunk_size;
                break;
            case Part::trailer:
                if (!take_line(bytes, head_)) return state_;
                // Trailer fields are read and dropped until an empty line ends the response.
                if (trimmed(head_).empty()) state_ = State::done;
                head_.clear();
                break;
            default: return state_;
        }
    }
    return state_;
}

HttpResponseReader::State HttpResponseReader::feed(std::string_view bytes) {
    if (state_ != State::reading || bytes.empty()) return state_;
    switch (part_) {
        case Part::head:
            head_.append(bytes);
            read_head();
            break;
        case Part::body_by_length: {
            // Bytes beyond the declared length are left out. The bound needs no test here, as
            // start_body checked the whole length.
            const std::size_t n = std::min(left_, bytes.size());
            body_.append(bytes.substr(0, n));
            left_ -= n;
            if (left_ == 0) state_ = State::done;
            break;
        }
        case Part::body_to_end:
            if (bytes.size() > max_body_ - body_.size()) return too_large();
            body_.append(bytes);
            break;
        default: read_chunked(bytes); break;
    }
    return state_;
}

// Without a length or chunks, the close is the only sign of the end. In any other part a response
// still being read is incomplete, even if the head never came.
HttpResponseReader::State HttpResponseReader::finish() {
    if (state_ != State::reading) return state_;
    if (part_ == Part::body_to_end) {
        state_ = State::done;
        return state_;
    }
    return fail_with(Failure::cut_short, "the connection ended before the whole response");
}

}  // namespace malvek::platform
