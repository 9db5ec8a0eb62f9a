#pragma once
// Cuts a byte stream into lines: a line ends at "\n", a "\r" right before the "\n" goes too, and a last
// line without "\n" still counts once the stream ends. A line longer than the limit is delivered cut:
// its first bytes (at most the limit, no UTF-8 character split) and how many bytes were left out,
// so that a line of any length takes no more memory than the limit.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "sidecar/line_cut.hpp"

namespace malvek {

class LineSplitter {
public:
    // Called with each complete line, without its line end, and the number of bytes cut off its end
    // (0 for a line within the limit); returning false stops the splitter.
    using LineSink = std::function<bool(std::string_view line, std::size_t cut_bytes)>;

    explicit LineSplitter(LineSink sink, std::size_t max_line = max_line_bytes)
        : sink_(std::move(sink)), max_line_(max_line) {}

    // False once the sink has refused a line; nothing more is delivered after that.
    bool feed(std::string_view bytes);
    // The end of the stream: delivers an unterminated last line.
    bool finish();

private:
    // A line that `bytes` holds whole, or the held start of one.
    bool deliver(std::string_view line, std::size_t counted_beyond, bool ended_by_newline);
    void hold(std::string_view piece);
    bool deliver_held(bool ended_by_newline);

    LineSink sink_;
    const std::size_t max_line_;
    // The start of the line under way: a few bytes past the limit, enough to find the cut's
    // character boundary and a "\r" that may turn out to be the line end.
    std::string held_;
    std::size_t beyond_ = 0;   // bytes of that line past what `held_` keeps
    char last_beyond_ = 0;     // the last of them
    bool stopped_ = false;
};

}  // namespace malvek
