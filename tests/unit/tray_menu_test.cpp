// What the three tray menu items do, over scripted services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/menu_actions.hpp"

namespace malvek {
namespace {

// Records every service call in order; the autostart answers come from a script.
struct FakeServices {
    std::vector<std::string> calls;
    std::vector<Result<bool>> queries;  // answers of successive is-enabled queries
    // Successful by default. It does not alter the scripted queries, so a change can succeed while
    // the next query still reports the old state.
    Result<> change = {};               // outcome of enable/disable
    bool with_controller = true;

    // The callbacks capture this, so the fake must outlive the services built from it and stay
    // where it is. They read queries and change at the time of each call, but with_controller
    // counts only while the services are being built.
    MenuServices services() {
        MenuServices s;
        s.autostart_is_enabled = [this]() -> Result<bool> {
            calls.push_back("query");
            // The call is recorded before this failure, so a query too many still shows up in the
            // list of calls.
            if (queries.empty()) return fail("script ran out");
            // Copied out first, since erasing the front element would leave a reference to it
            // showing the wrong answer.
            Result<bool> r = queries.front();
            queries.erase(queries.begin());
            return r;
        };
        s.autostart_enable = [this] {
            calls.push_back("enable");
            return change;
        };
        s.autostart_disable = [this] {
            calls.push_back("disable");
            return change;
        };
        s.set_autostart_checked = [this](bool on) { calls.push_back(on ? "check" : "uncheck"); };
        s.show_and_focus_main = [this] { calls.push_back("show+focus"); };
        // Without a controller the callback stays empty, and calling an empty std::function
        // throws, so quitting has to check it first.
        if (with_controller) s.stop_server = [this] { calls.push_back("stop"); };
        s.request_exit = [this](int status) { calls.push_back("exit " + std::to_string(status)); };
        s.log = [this](std::string_view line) { calls.push_back("log " + std::string(line)); };
        return s;
    }
};

using Calls = std::vector<std::string>;

struct ToggleCase {
    const char* name;
    std::vector<Result<bool>> queries;
    Result<> change;
    Calls expected;
};

class ToggleAutostart : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(ToggleAutostart, FlipsAndTicksFromAFreshQuery) {
    const ToggleCase& c = GetParam();
    FakeServices fake{.queries = c.queries, .change = c.change};
    run_menu_action(fake.services(), "toggle_autostart");
    // Comparing the whole list catches extra, repeated and reordered calls as well as absent ones.
    EXPECT_EQ(fake.calls, c.expected);
}

// In the first row the query says on, so autostart is disabled, and the second query says off, so
// the mark is cleared. A failed first query counts as off and leads to enabling. A failed change
// ends the action with one log line: no second query, and the mark is left alone.
const ToggleCase toggle_cases[] = {
    {"enabled_is_disabled", {true, false}, {}, {"query", "disable", "query", "uncheck"}},
    {"disabled_is_enabled", {false, true}, {}, {"query", "enable", "query", "check"}},
    {"failed_query_tries_enable", {fail("no key"), true}, {}, {"query", "enable", "query", "check"}},
    // After a successful change the mark follows the second query, also when it disagrees.
    {"enable_that_reads_back_off", {false, false}, {}, {"query", "enable", "query", "uncheck"}},
    {"failed_second_query_unticks", {false, fail("gone")}, {}, {"query", "enable", "query", "uncheck"}},
    {"failed_enable_logs_once",
     {false},
     fail("access denied"),
     {"query", "enable", "log [tray] failed to toggle autostart: access denied"}},
    {"failed_disable_logs_once",
     {true},
     fail("no such value"),
     {"query", "disable", "log [tray] failed to toggle autostart: no such value"}},
};

// GoogleTest builds the test names from these, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ToggleAutostart, ::testing::ValuesIn(toggle_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrayMenu, QuitStopsTheServerBeforeExiting) {
    FakeServices fake;
    run_menu_action(fake.services(), "quit");
    EXPECT_EQ(fake.calls, (Calls{"stop", "exit 0"}));
}

TEST(TrayMenu, QuitAsksThePageFirstAndASecondQuitNeverWaits) {
    FakeServices fake;
    int asked = 0;
    // Kept in a variable so that one more callback can be set on it; its calls are still recorded
    // in fake.
    auto services = fake.services();
    // The first quit asks the page (the window's going ends the shell); a later one does not.
    services.close_main_asking_page = [&] { return ++asked == 1; };
    run_menu_action(services, "quit");
    // The callback returned true, so the quit was left to the page and neither the stop nor the
    // exit was called.
    EXPECT_EQ(fake.calls, Calls{});
    run_menu_action(services, "quit");
    // The second call returns false, and the quit goes on to stop the server and exit.
    EXPECT_EQ(fake.calls, (Calls{"stop", "exit 0"}));
    EXPECT_EQ(asked, 2);
}

TEST(TrayMenu, QuitWithoutControllerOnlyExits) {
    FakeServices fake{.with_controller = false};
    run_menu_action(fake.services(), "quit");
    EXPECT_EQ(fake.calls, (Calls{"exit 0"}));
}

TEST(TrayMenu, OpenShowsAndFocusesTheMainWindow) {
    FakeServices fake;
    run_menu_action(fake.services(), "open");
    EXPECT_EQ(fake.calls, (Calls{"show+focus"}));
}

TEST(TrayMenu, OtherIdsDoNothing) {
    // Ids must match exactly: a change of case, a hyphen for the underscore, or a trailing space
    // or newline makes another id.
    for (const char* id : {"", "Open", "QUIT", "toggle-autostart", "open ", "quit\n"}) {
        FakeServices fake{.queries = {true}};
        run_menu_action(fake.services(), id);
        EXPECT_TRUE(fake.calls.empty()) << "id '" << id << "'";
    }
}

}  // namespace
}  // namespace malvek
