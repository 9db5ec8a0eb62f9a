// The last lines of the server's output, kept for the page that says it stopped.
#include <gtest/gtest.h>

#include "sidecar/output_tail.hpp"

namespace malvek {
namespace {

TEST(OutputTail, KeepsTheLastLinesOldestFirst) {
    OutputTail tail(3);
    EXPECT_TRUE(tail.lines().empty());
    for (const char* line : {"a", "b", "c", "d", "e"}) tail.add(line);
    EXPECT_EQ(tail.lines(), (std::vector<std::string>{"c", "d", "e"}));
    OutputTail twenty;
    for (int i = 0; i < 25; ++i) twenty.add(std::to_string(i));
    ASSERT_EQ(twenty.lines().size(), 20u);
    EXPECT_EQ(twenty.lines().front(), "5");
    EXPECT_EQ(twenty.lines().back(), "24");
}

}  // namespace
}  // namespace malvek
