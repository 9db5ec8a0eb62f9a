#pragma once
// Cuts a byte stream into lines: a line ends at "\n", a "\r" right before the "\n" goes too, and a last
// line without "\n" still counts once the stream ends.
#include <functional>
#include <string>
#include <string_view>

namespace malvek {

class LineSplitter {
public:
    // Called with each complete line, without its line end; returning false stops the splitter.
    using LineSink = std::function<bool(std::string_view line)>;

    explicit LineSplitter(LineSink sink) : sink_(std::move(sink)) {}

    // False once the sink has refused a line; nothing more is delivered after that.
    bool feed(std::string_view bytes);
    // The end of the stream: delivers an unterminated last line.
    bool finish();

private:
    bool deliver(std::string_view line, bool ended_by_newline);

    LineSink sink_;
    std::string partial_;
    bool stopped_ = false;
};

}  // namespace malvek
