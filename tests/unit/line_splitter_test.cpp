// Cutting the server's output into lines, whatever the chunks the pipe delivers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sidecar/line_splitter.hpp"

namespace malvek {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    for (const auto& chunk : chunks) splitter.feed(chunk);
    splitter.finish();
    return lines;
}

struct SplitCase {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

TEST(LineSplitter, CutsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
    const std::vector<SplitCase> cases = {
        {{"abc\n"}, {"abc"}},
        {{"abc\r\n"}, {"abc"}},
        {{"a\nb\r\nc"}, {"a", "b", "c"}},             // a last line without a line end counts
        {{"ab", "c\r", "\nd", "e\n"}, {"abc", "de"}},  // lines and CRLF split across reads
        {{"\n\r\n"}, {"", ""}},
        {{"a\r\r\n"}, {"a\r"}},                        // only the one right before the line feed
        {{"a\rb\n"}, {"a\rb"}},
        {{"tail\r"}, {"tail\r"}},                      // no line feed: the carriage return stays
        {{""}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines);
}

TEST(LineSplitter, ALongLineArrivesWhole) {
    std::string long_line(100000, 'x');
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < long_line.size(); i += 8192) chunks.push_back(long_line.substr(i, 8192));
    chunks.push_back("\n");
    EXPECT_EQ(split(chunks), std::vector<std::string>{long_line});
}

TEST(LineSplitter, ARefusedLineStopsEverythingAfterIt) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string_view line) {
        lines.emplace_back(line);
        return line != "bad";
    });
    EXPECT_TRUE(splitter.feed("one\n"));
    EXPECT_FALSE(splitter.feed("bad\ntwo\n"));
    EXPECT_FALSE(splitter.feed("three\n"));
    EXPECT_FALSE(splitter.finish());
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "bad"}));
}

}  // namespace
}  // namespace malvek
