// The last lines of the server's output, kept for the page that says it stopped.
#include <gtest/gtest.h>

#include "sidecar/output_tail.hpp"

namespace malvek {
namespace {

TEST(OutputTail, KeepsTheLastLinesOldestFirst) {
    OutputTail tail(3);
    EXPECT_TRUE(tail.lines().empty());
    for (const char* line : {"a", "b"}) tail.add(line);
    EXPECT_EQ(tail.lines(), (std::vector<std::string>{"a", "b"}));
    for (const char* line : {"c", "d", "e"}) tail.add(line);
    EXPECT_EQ(tail.lines(), (std::vector<std::string>{"c", "d", "e"}));
    OutputTail twenty;
    for (int i = 0; i < 25; ++i) twenty.add(std::to_string(i));
    ASSERT_EQ(twenty.lines().size(), 20u);
    EXPECT_EQ(twenty.lines().front(), "5");
    EXPECT_EQ(twenty.lines().back(), "24");
}

TEST(OutputTail, EachCopyIsBoundedAndSaysHowMuchTheLineLost) {
    OutputTail tail(4, 8);
    tail.add("12345678");
    tail.add("123456789");
    tail.add("abc", 100);          // cut before it came here
    tail.add("1234567Жabc", 5);    // cut again here, never inside a character
    EXPECT_EQ(tail.lines(), (std::vector<std::string>{"12345678", "12345678 …[обрезано 1 байт]",
                                                      "abc …[обрезано 100 байт]", "1234567 …[обрезано 10 байт]"}));
    // A slot reused for a short line holds only that line.
    tail.add("x");
    EXPECT_EQ(tail.lines().back(), "x");
    EXPECT_EQ(tail.lines().front(), "12345678 …[обрезано 1 байт]");
}

}  // namespace
}  // namespace malvek
