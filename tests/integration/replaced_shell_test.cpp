// A shell started by a restart waits for the one it replaces: for as long as that one takes to
// end, and when it takes longer than the shell's patience, it ends it, so that exactly one shell
// remains whatever the predecessor does.
#include <gtest/gtest.h>

#include <thread>

#include "platform/relaunch.hpp"
#include "support/child_mode.hpp"
#include "support/child_shell.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;

// A predecessor on its way out: it ends by itself after the given milliseconds, or never (0).
MALVEK_CHILD_MODE(predecessor_ending_after) {
    const auto ms = std::stol(args.at(0));
    std::this_thread::sleep_for(ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::hours(1));
    return 0;
}

struct Case {
    const char* name;
    long predecessor_ms;  // 0: never ends by itself
    std::chrono::milliseconds patience;
    bool ends_by_itself;
};

TEST(ReplacedShell, TheNewShellWaitsForThePredecessorAndEndsOneThatOutlastsItsPatience) {
    const Case cases[] = {
        // Slower than the 5 s the wait used to allow, within the patience: waited for, not ended.
        {"a slow predecessor", 6000, 20s, true},
        {"a predecessor that never ends", 0, 1s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ChildShell predecessor("predecessor_ending_after", {std::to_string(c.predecessor_ms)});
        testing::ScopedEnv replaces(platform::replaced_shell_variable, std::to_string(predecessor.pid()));
        platform::wait_for_replaced_shell(c.patience);
        EXPECT_FALSE(testing::process_running(predecessor.pid())) << "the wait returned with the predecessor running";
        auto exit = predecessor.wait_for_exit(10s);
        ASSERT_TRUE(exit);
        const bool ended_by_itself = exit->code == 0 && exit->signal == 0;
        EXPECT_EQ(ended_by_itself, c.ends_by_itself);
        EXPECT_EQ(std::getenv(platform::replaced_shell_variable), nullptr) << "the server would inherit it";
    }
}

TEST(ReplacedShell, AShellNobodyReplacedDoesNotWait) {
    const auto started = std::chrono::steady_clock::now();
    platform::wait_for_replaced_shell(1h);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace malvek
