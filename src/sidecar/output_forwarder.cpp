#include "sidecar/output_forwarder.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "sidecar/connection_noise.hpp"
#include "sidecar/line_splitter.hpp"

namespace malvek {

namespace {

constexpr std::string_view prefix = "[malvek-server] ";
// A read takes what the pipe holds (64 KiB on Linux), so that a fast server's lines go out in few
// writes; past this much text a batch is written before the next line joins it.
constexpr std::size_t read_size = 64 * 1024;
constexpr std::size_t batch_limit = 64 * 1024;

void forward(platform::PipeReader pipe, platform::StandardStream target, std::shared_ptr<OutputTail> tail) {
    platform::ignore_broken_pipe_on_this_thread();
    // The lines of one read, whole and in order: one write to the stream, one to the log. A server
    // that writes slowly gets each line out on its own as soon as it is read.
    std::string batch;  // grows to what the server's lines need, at most a limit and a line
    // Where the batch's lines are, for the tail, which keeps only the last of them.
    struct LineInBatch {
        std::size_t start, length, cut_bytes;
    };
    std::vector<LineInBatch> batch_lines;
    auto write_batch = [&] {
        if (batch.empty()) return true;
        if (tail) {
            const std::size_t first = batch_lines.size() - std::min(batch_lines.size(), tail->capacity());
            for (std::size_t i = first; i < batch_lines.size(); ++i)
                tail->add(std::string_view(batch).substr(batch_lines[i].start, batch_lines[i].length),
                          batch_lines[i].cut_bytes);
            batch_lines.clear();
        }
        // No stream at all (a windowed program) drops the lines and goes on reading.
        const bool written = platform::write_standard_stream(target, batch) != platform::StreamWrite::failed;
        batch.clear();
        return written;
    };
    // Left uninitialised: a quiet server's short lines touch only the buffer's first page.
    const std::unique_ptr<char[]> buffer(new char[read_size]);
    // A read that is ASCII throughout (the usual case) spares each of its lines the UTF-8 check.
    std::string_view ascii_read;
    auto known_ascii = [&](std::string_view line) {
        return !ascii_read.empty() && line.data() >= ascii_read.data() &&
               line.data() + line.size() <= ascii_read.data() + ascii_read.size();
    };
    LineSplitter lines([&](std::string_view line, std::size_t cut_bytes) {
        batch.append(prefix);
        const std::size_t text_start = batch.size();
        // A line that is not UTF-8 goes out mended rather than ending the stream: a server whose
        // output nobody reads any more would block, or die of a broken pipe, at its next write.
        if (known_ascii(line) || is_valid_utf8(line))
            batch.append(line);
        else
            batch.append(to_valid_utf8(line));
        // Lines about connections would push out of the tail the lines that tell why a server ended.
        if (tail && !is_connection_noise(line)) batch_lines.push_back({text_start, batch.size() - text_start, cut_bytes});
        if (cut_bytes > 0) append_cut_mark(batch, cut_bytes);
        batch.push_back('\n');
        return batch.size() < batch_limit || write_batch();
    });
    for (;;) {
        auto got = pipe.read(std::span<char>(buffer.get(), read_size));
        if (!got) break;  // a read error ends the stream where it stands
        if (*got == 0) {
            ascii_read = {};
            lines.finish();
            break;
        }
        const std::string_view read(buffer.get(), *got);
        ascii_read = is_ascii(read) ? read : std::string_view();
        if (!lines.feed(read) || !write_batch()) return;
    }
    write_batch();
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
