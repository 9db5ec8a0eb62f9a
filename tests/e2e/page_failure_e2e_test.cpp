// The page's process failing under the shell: killed (twice in a row), the window shows the
// shell's own page "Страница перестала работать" and loads the page again only from its button;
// hung, a notice offers "Подождать" (which leaves the page as it is) and "Перезагрузить" (which
// ends the hung process and loads the page in a new one).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_support.hpp"
#include "support/child_mode.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// White from edge to edge: the shell's own pages are dark, so brightness tells which one shows.
constexpr std::string_view bright_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bright</title>
<style>html, body { margin: 0; height: 100%; background: #fff; }</style></head><body></body></html>)html";

}  // namespace
}  // namespace malvek::e2e

MALVEK_CHILD_MODE(bright_page_server) {
    const std::string page = malvek::e2e::http_ok("text/html; charset=utf-8", malvek::e2e::bright_page);
    return malvek::e2e::serve_pages(args, [page](const std::string&) { return page; });
}

namespace malvek::e2e {
namespace {

// The processes beneath `root` whose name starts with `name` (the kernel cuts names at 15).
std::vector<pid_t> descendants_named(pid_t root, std::string_view name) {
    std::vector<pid_t> found, pending{root};
    while (!pending.empty()) {
        pid_t parent = pending.back();
        pending.pop_back();
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        for (pid_t child; children >> child;) {
            pending.push_back(child);
            std::string comm;
            std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), comm);
            if (comm.starts_with(name) && process_alive(child)) found.push_back(child);
        }
    }
    return found;
}

class PageFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        const fs::path install = work / "install";
        make_child_server_install(install, "bright_page_server");
        shell.emplace(install / "malvek", std::vector<std::string>{},
                      std::map<std::string, std::string>{{"MALVEK_PAGE_SERVER_LOG", requests_log.string()}}, work);
        std::vector<unsigned long> windows;
        ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows("МАЛВЕК")).empty(); }, 30s))
            << shell->stderr_text();
        window = windows[0];
        ASSERT_TRUE(wait_until([&] { return page_requests() >= 1; }, 30s));
        ASSERT_TRUE(wait_until([&] { return shows_bright_page(); }, 30s)) << "the server's page never showed";
    }

    void TearDown() override {
        if (!shell || window == 0) return;
        for (pid_t pid : descendants_named(shell->pid(), "WebKitWebProces")) kill(pid, SIGCONT);
        ASSERT_TRUE(request_window_close(window));
        auto status = shell->wait_exit(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << shell->stderr_text();
    }

    long page_requests() {
        auto lines = read_lines(requests_log);
        return std::count(lines.begin(), lines.end(), "GET / HTTP/1.1");
    }

    // Bright: the server's page; dark: one of the shell's own.
    std::optional<double> brightness() {
        auto geometry = window_geometry(window);
        if (!geometry) return std::nullopt;
        const fs::path shot = work / "shot.png";
        if (!take_screenshot(shot)) return std::nullopt;
        return mean_brightness(shot, *geometry);
    }
    bool shows_bright_page() { return brightness().value_or(0) > 0.9; }
    bool shows_own_page() { return brightness().value_or(1) < 0.3; }

    std::vector<pid_t> page_processes() { return descendants_named(shell->pid(), "WebKitWebProces"); }

    // The window other than the main one, titled as the shell.
    std::optional<unsigned long> notice_window() {
        for (unsigned long w : visible_windows("МАЛВЕК"))
            if (w != window) return w;
        return std::nullopt;
    }

    // Focuses `target` (the pointer over it gives it the keyboard: there is no window manager)
    // and presses Tab `tabs` times, then Return: the page's links in order.
    void press_link(unsigned long target, int tabs) {
        ASSERT_TRUE(click_in_window(target, 5, 5));
        std::string keys;
        for (int i = 0; i < tabs; ++i) keys += " Tab";
        ASSERT_EQ(run_command("xdotool key --delay 100" + keys + " Return 2>&1").status, 0);
    }

    testing::DesktopSession session;
    const fs::path work = session.dir() / "work";
    const fs::path requests_log = work / "requests.txt";
    std::optional<ShellProcess> shell;
    unsigned long window = 0;
};

TEST_F(PageFailure, AKilledPageProcessShowsTheShellsPageTwiceInARowAndOnlyItsButtonReloads) {
    for (long round = 1; round <= 2; ++round) {
        SCOPED_TRACE("crash " + std::to_string(round));
        auto processes = page_processes();
        ASSERT_FALSE(processes.empty()) << "no web process found beneath the shell";
        for (pid_t pid : processes) kill(pid, SIGKILL);
        ASSERT_TRUE(wait_until([&] { return shows_own_page(); }, 15s)) << "the window stayed as it was";
        EXPECT_TRUE(shell->running());
        // Not retried by itself: a page that kills its process at every load would loop.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(page_requests(), round) << "the shell loaded the page again on its own";
        EXPECT_TRUE(shows_own_page());

        press_link(window, 1);  // "Перезагрузить", the page's one link
        EXPECT_TRUE(wait_until([&] { return page_requests() == round + 1; }, 15s)) << "the button loaded nothing";
        ASSERT_TRUE(wait_until([&] { return shows_bright_page(); }, 15s)) << "the page did not come back";
    }
}

TEST_F(PageFailure, AHungPageProcessIsOfferedAWaitAndAReloadThatEndsIt) {
    auto processes = page_processes();
    ASSERT_EQ(processes.size(), 1u);
    const pid_t hung = processes[0];
    // The pointer over the window gives it the keyboard (there is no window manager).
    ASSERT_EQ(run_command("xdotool mousemove --window " + std::to_string(window) + " 300 300 2>&1").status, 0);
    std::this_thread::sleep_for(500ms);  // the move is taken before the process stops
    kill(hung, SIGSTOP);
    // The engine finds a process hung when it does not take a key it is given.
    ASSERT_EQ(run_command("xdotool key a 2>&1").status, 0);

    std::optional<unsigned long> notice;
    ASSERT_TRUE(wait_until([&] { return (notice = notice_window()).has_value(); }, 20s)) << "no notice came" << shell->stderr_text();
    // "Подождать": the notice goes, the page stays; while the page still does not answer, the
    // notice comes back.
    std::this_thread::sleep_for(1s);  // the notice's page is in
    press_link(*notice, 1);
    EXPECT_TRUE(wait_until([&] { return !notice_window(); }, 10s)) << "waiting left the notice up";
    EXPECT_EQ(page_requests(), 1);
    EXPECT_TRUE(process_alive(hung)) << "waiting ended the page's process";
    ASSERT_TRUE(wait_until([&] { return (notice = notice_window()).has_value(); }, 30s))
        << "a page that still hangs was not offered again";

    // "Перезагрузить": the hung process ends and a new one loads the page.
    std::this_thread::sleep_for(1s);
    press_link(*notice, 2);
    EXPECT_TRUE(wait_until([&] { return !process_alive(hung); }, 10s)) << "the hung process still runs";
    EXPECT_TRUE(wait_until([&] { return page_requests() == 2; }, 15s)) << "the page was not loaded again";
    EXPECT_TRUE(wait_until([&] { return !notice_window(); }, 10s));
    EXPECT_TRUE(wait_until([&] { return shows_bright_page(); }, 15s)) << "the page did not come back";
}

}  // namespace
}  // namespace malvek::e2e
