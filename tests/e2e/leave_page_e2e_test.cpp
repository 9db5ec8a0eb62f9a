// Closing the window with unsaved work on the page: the page's "leave this page?" question comes
// first, in the engine's own dialog. Staying keeps the shell and its server; leaving ends them;
// a signal never waits for the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "e2e_support.hpp"
#include "support/child_mode.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// A draft that the page warns about once something is typed; the warning's handler reports that
// it ran.
constexpr std::string_view draft_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>draft</title>
<style>body { margin: 0; } textarea { width: 100%; height: 600px; }</style></head><body>
<textarea id="draft"></textarea>
<script>
addEventListener('beforeunload', (event) => {
  if (!document.getElementById('draft').value) return;
  fetch('/asked', {keepalive: true});
  event.preventDefault();
  event.returnValue = '';
});
</script>
</body></html>)html";

}  // namespace
}  // namespace malvek::e2e

MALVEK_CHILD_MODE(draft_page_server) {
    const std::string page = malvek::e2e::http_ok("text/html; charset=utf-8", malvek::e2e::draft_page);
    return malvek::e2e::serve_pages(args, [page](const std::string&) { return page; });
}

namespace malvek::e2e {
namespace {

class LeavePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        make_child_server_install(work / "install", "draft_page_server");
    }

    // Starts the shell and types into the draft, as a person would.
    void start_and_type() {
        shell.emplace(work / "install" / "malvek", std::vector<std::string>{},
                      std::map<std::string, std::string>{{"MALVEK_PAGE_SERVER_LOG", requests_log.string()}},
                      work / ("shell-" + std::to_string(++runs)));
        std::vector<unsigned long> windows;
        ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows("МАЛВЕК")).empty(); }, 30s))
            << shell->stderr_text();
        window = windows[0];
        ASSERT_TRUE(wait_until([&] { return requests("GET / HTTP/1.1") >= 1; }, 30s));
        std::this_thread::sleep_for(1s);  // the page is in
        ASSERT_TRUE(click_in_window(window, 300, 300));
        ASSERT_EQ(run_command("xdotool type --delay 50 'half a page' 2>&1").status, 0);
    }

    long requests(const std::string& line) {
        auto lines = read_lines(requests_log);
        return std::count(lines.begin(), lines.end(), line);
    }

    // Asks the window to close and waits until the page's warning has run; its dialog is up then.
    void close_and_wait_for_question() {
        const long asked = requests("GET /asked HTTP/1.1");
        ASSERT_TRUE(request_window_close(window));
        ASSERT_TRUE(wait_until([&] { return requests("GET /asked HTTP/1.1") > asked; }, 15s))
            << "the page was not asked\n" << shell->stderr_text();
        std::this_thread::sleep_for(1s);  // the dialog is drawn
    }

    testing::DesktopSession session;
    const fs::path work = session.dir() / "work";
    const fs::path requests_log = work / "requests.txt";
    std::optional<ShellProcess> shell;
    unsigned long window = 0;
    int runs = 0;
};

TEST_F(LeavePage, StayingKeepsTheShellAndLeavingEndsIt) {
    start_and_type();
    close_and_wait_for_question();
    EXPECT_TRUE(shell->running()) << "the shell ended before the person answered";
    ASSERT_EQ(run_command("xdotool key Escape 2>&1").status, 0);  // "Stay on Page"
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(shell->running()) << shell->stderr_text();
    EXPECT_EQ(visible_windows("МАЛВЕК").size(), 1u);
    EXPECT_TRUE(fs::exists(fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop" / "server.port"))
        << "the server was stopped";

    // Asked again, the page is left this time, and the shell ends.
    close_and_wait_for_question();
    ASSERT_EQ(run_command("xdotool key Return 2>&1").status, 0);  // "Leave Page"
    auto status = shell->wait_exit(15s);
    ASSERT_TRUE(status) << "leaving the page did not end the shell";
    EXPECT_EQ(*status, 0);
}

TEST_F(LeavePage, ASignalNeverWaitsForTheAnswer) {
    start_and_type();
    close_and_wait_for_question();
    shell->terminate();
    auto status = shell->wait_exit(10s);
    ASSERT_TRUE(status) << "the shell waited for the page's question";
    EXPECT_EQ(*status, 0) << shell->stderr_text();
}

}  // namespace
}  // namespace malvek::e2e
