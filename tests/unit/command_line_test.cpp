// Quoting of the server's command line: the table fixes the exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line.hpp"
#include "unit/command_line_cases.hpp"

namespace malvek {
namespace {

TEST(CommandLineQuoting, MatchesTheTable) {
    for (const auto& c : quote_cases) {
        EXPECT_EQ(quote_command_line(c.program, c.args), c.expected) << "program " << c.program;
    }
}

}  // namespace
}  // namespace malvek
