// The shell's one stop policy over a server whose tree ends at the ask, only at the kill, or not
// at all: what it calls in which order, how long it may wait, and what it says is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sidecar/server_stop.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;

enum class EndsAt { ask, kill, never };

// Records each primitive called, with the limit of each wait.
class ScriptedServer final : public platform::ServerProcess {
public:
    explicit ScriptedServer(EndsAt ends_at) : ends_at_(ends_at) {}
    bool has_job() const override { return true; }
    std::uint32_t pid() const override { return 42; }
    void end_tree() override {
        calls.push_back("end");
        if (ends_at_ == EndsAt::ask) ended_ = true;
    }
    bool wait_for_tree_end(std::chrono::milliseconds limit) override {
        calls.push_back("wait " + std::to_string(limit.count()));
        return ended_;
    }
    void kill_remaining() override {
        calls.push_back("kill");
        if (ends_at_ == EndsAt::kill) ended_ = true;
    }
    std::string describe_remaining() override {
        calls.push_back("describe");
        return "42 (php)";
    }
    std::optional<platform::ServerExit> wait_for_exit(std::chrono::milliseconds) override { return std::nullopt; }
    Result<platform::ListenerOwner> listener_owner(std::uint16_t) const override { return platform::ListenerOwner::server; }

    std::vector<std::string> calls;

private:
    EndsAt ends_at_;
    bool ended_ = false;
};

struct Case {
    const char* name;
    EndsAt ends_at;
    std::vector<std::string> calls;
    bool killed, ended;
    std::string line;
};

TEST(ServerStopPolicy, AsksWaitsKillsWaitsAndNamesWhatIsLeft) {
    const StopLimits limits{.ask = 2000ms, .kill = 1000ms};
    const Case cases[] = {
        {"ends at the ask", EndsAt::ask, {"end", "wait 2000"}, false, true, ""},
        {"ends at the kill", EndsAt::kill, {"end", "wait 2000", "kill", "wait 1000"}, true, true, ""},
        {"never ends",
         EndsAt::never,
         {"end", "wait 2000", "kill", "wait 1000", "describe"},
         true,
         false,
         "[malvek-server] the server's processes did not all end within 3 s; left running: 42 (php)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.ends_at);
        const StopOutcome outcome = end_server_tree(server, limits);
        EXPECT_EQ(server.calls, c.calls);
        EXPECT_EQ(outcome.killed, c.killed);
        EXPECT_EQ(outcome.ended, c.ended);
        EXPECT_EQ(stop_outcome_line(outcome, limits), c.line);
    }
}

}  // namespace
}  // namespace malvek
