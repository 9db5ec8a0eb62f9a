#include "sidecar/output_forwarder.hpp"

#include <array>
#include <string>
#include <system_error>
#include <thread>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "sidecar/connection_noise.hpp"
#include "sidecar/line_splitter.hpp"

namespace malvek {

namespace {

constexpr std::string_view prefix = "[malvek-server] ";
constexpr std::size_t prefix_length = prefix.size();

void forward(platform::PipeReader pipe, platform::StandardStream target, std::shared_ptr<OutputTail> tail) {
    platform::ignore_broken_pipe_on_this_thread();
    std::string message;
    LineSplitter lines([&](std::string_view line) {
        message.assign(prefix);
        // A line that is not UTF-8 goes out mended rather than ending the stream: a server whose
        // output nobody reads any more would block, or die of a broken pipe, at its next write.
        if (is_valid_utf8(line))
            message.append(line);
        else
            message.append(to_valid_utf8(line));
        if (tail && !is_connection_noise(line)) tail->add(std::string_view(message).substr(prefix_length));
        message.push_back('\n');
        // No stream at all (a windowed program) drops the line and goes on reading.
        return platform::write_standard_stream(target, message) != platform::StreamWrite::failed;
    });
    std::array<char, 8 * 1024> buffer;
    for (;;) {
        auto got = pipe.read(buffer);
        if (!got) return;  // a read error ends the stream where it stands
        if (*got == 0) break;
        if (!lines.feed(std::string_view(buffer.data(), *got))) return;
    }
    lines.finish();
}

}  // namespace

Result<> start_output_forwarder(platform::PipeReader pipe, platform::StandardStream target,
                                std::shared_ptr<OutputTail> tail) {
    try {
        std::thread(forward, std::move(pipe), target, std::move(tail)).detach();
        return {};
    } catch (const std::system_error& e) {
        return fail(std::string("failed to spawn the output forwarder thread: ") + e.what());
    }
}

}  // namespace malvek
