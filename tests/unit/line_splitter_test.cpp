// Cutting the server's output into lines, whatever the chunks the pipe delivers, and cutting a line
// too long for the shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sidecar/line_splitter.hpp"

namespace malvek {
namespace {

// Each line as it came, a cut one followed by "<cut N>".
std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t max_line = max_line_bytes) {
    std::vector<std::string> lines;
    LineSplitter splitter(
        [&](std::string_view line, std::size_t cut_bytes) {
            lines.emplace_back(line);
            if (cut_bytes > 0) lines.back() += "<cut " + std::to_string(cut_bytes) + ">";
            return true;
        },
        max_line);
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

TEST(LineSplitter, ALineBeyondTheLimitKeepsItsStartAndCountsTheRest) {
    // A limit of 8 bytes. Ж is two bytes (D0 96), 😀 four.
    const std::vector<SplitCase> cases = {
        {{"12345678\n"}, {"12345678"}},
        {{"123456789\n"}, {"12345678<cut 1>"}},
        {{"12345678\r\n"}, {"12345678"}},                       // the line end is no part of the line
        {{"1234567890123\r\n"}, {"12345678<cut 5>"}},
        {{"1234567890", "123\r", "\n", "next\n"}, {"12345678<cut 5>", "next"}},
        {{"123456789012", "\r", "", "\n"}, {"12345678<cut 4>"}},  // the "\r" far past the held start
        {{"1234567890"}, {"12345678<cut 2>"}},                  // the last line, without a line end
        {{"123456789\r"}, {"12345678<cut 2>"}},                 // ... whose "\r" is no line end
        {{"1234567Ж\n"}, {"1234567<cut 2>"}},                   // never half a character
        {{"123456ЖЖ\n"}, {"123456Ж<cut 2>"}},
        {{"12345😀\n"}, {"12345<cut 4>"}},
        {{"1234", "5678", "9", "\nab\n"}, {"12345678<cut 1>", "ab"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.chunks, 8), c.lines) << c.chunks.front();
}

TEST(LineSplitter, TheShellsLimitIs64KiBHoweverTheLineArrives) {
    const std::string at_limit(max_line_bytes, 'x');
    EXPECT_EQ(split({at_limit + "\n"}), std::vector<std::string>{at_limit});
    EXPECT_EQ(split({at_limit + "y\r\n"}), std::vector<std::string>{at_limit + "<cut 1>"});
    // 1 MiB in the forwarder's reads, then the next line.
    std::vector<std::string> chunks(16, std::string(64 * 1024, 'z'));
    chunks.push_back("\nnext\n");
    EXPECT_EQ(split(chunks), (std::vector<std::string>{std::string(max_line_bytes, 'z') + "<cut " +
                                                           std::to_string(1024 * 1024 - max_line_bytes) + ">",
                                                       "next"}));
}

TEST(LineSplitter, ARefusedLineStopsEverythingAfterIt) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string_view line, std::size_t) {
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
