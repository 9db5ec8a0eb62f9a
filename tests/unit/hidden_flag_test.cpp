// The one command-line argument the shell knows: "--hidden", matched exactly anywhere in the list.
#include <gtest/gtest.h>

#include "main/launch_args.hpp"

namespace malvek {
namespace {

TEST(HiddenFlag, CountsOnlyAnExactArgumentAnywhereInTheList) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
    const Case cases[] = {
        {{"/opt/malvek/malvek"}, false},
        {{"/opt/malvek/malvek", "--hidden"}, true},
        {{"/opt/malvek/malvek", "--other", "--hidden", "x"}, true},
        {{"--hidden"}, true},  // the program path counts too
        {{"malvek", "--Hidden"}, false},
        {{"malvek", "--HIDDEN"}, false},
        {{"malvek", "-hidden"}, false},
        {{"malvek", "---hidden"}, false},
        {{"malvek", "--hidden=1"}, false},
        {{"malvek", "--hidden "}, false},
        {{"malvek", " --hidden"}, false},
        {{"malvek", "hidden"}, false},
        {{"malvek", std::string("--hidden\0", 9)}, false},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        EXPECT_EQ(hidden_requested(c.args), c.hidden);
    }
}

}  // namespace
}  // namespace malvek
