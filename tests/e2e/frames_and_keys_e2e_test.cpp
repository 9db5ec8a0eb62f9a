// The main window's page with frames from outside: the frames load as the engine decides and the
// user's browser is never opened for them, while a click on an outside link in the page still
// opens it. F5 and Ctrl+R reload the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "e2e_support.hpp"
#include "support/child_mode.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// The page fills the window with one link, so a click anywhere below the frames follows it.
constexpr std::string_view framed_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>frames</title>
<style>body { margin: 0; } iframe { width: 100px; height: 40px; } a { display: block; height: 600px; }</style>
</head><body>
<iframe src="https://example.org/framed"></iframe>
<iframe src="http://127.0.0.1:1/framed-refused"></iframe>
<iframe srcdoc="<script>location.href='https://example.org/frame-script'</script>"></iframe>
<a id="outside" href="https://example.org/clicked">outside</a>
</body></html>)html";

}  // namespace
}  // namespace malvek::e2e

// Keeps the shell's server contract, answers every path with the page above, and appends each
// request line to $MALVEK_PAGE_SERVER_LOG.
MALVEK_CHILD_MODE(framed_page_server) {
    const std::string page = malvek::e2e::http_ok("text/html; charset=utf-8", malvek::e2e::framed_page);
    return malvek::e2e::serve_pages(args, [page](const std::string&) { return page; });
}

namespace malvek::e2e {
namespace {

class FramedPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        const fs::path install = work / "install";
        make_child_server_install(install, "framed_page_server");
        install_recording_browser(browser_record);
        shell.emplace(install / "malvek", std::vector<std::string>{},
                      std::map<std::string, std::string>{{"MALVEK_PAGE_SERVER_LOG", requests_log.string()}}, work);
        std::vector<unsigned long> windows;
        ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows("МАЛВЕК")).empty(); }, 30s))
            << shell->stderr_text();
        window = windows[0];
        ASSERT_TRUE(wait_until([&] { return page_requests() >= 1; }, 30s));
    }

    void TearDown() override {
        if (!shell || window == 0) return;
        ASSERT_TRUE(request_window_close(window));
        auto status = shell->wait_exit(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << shell->stderr_text();
    }

    long page_requests() {
        auto lines = read_lines(requests_log);
        return std::count(lines.begin(), lines.end(), "GET / HTTP/1.1");
    }

    testing::DesktopSession session;
    const fs::path work = session.dir() / "work";
    const fs::path requests_log = work / "requests.txt";
    const fs::path browser_record = work / "browser.txt";
    std::optional<ShellProcess> shell;
    unsigned long window = 0;
};

TEST_F(FramedPage, OutsideFramesOpenNoBrowserAndAnOutsideClickStillDoes) {
    // The frames have had their chance to load (or fail) by now.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(read_lines(browser_record), std::vector<std::string>{}) << "a frame opened the browser";

    ASSERT_TRUE(click_in_window(window, 300, 300));
    EXPECT_TRUE(wait_until([&] { return !read_lines(browser_record).empty(); }, 15s)) << "the click opened nothing";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_lines(browser_record), std::vector<std::string>{"https://example.org/clicked"});
    EXPECT_EQ(page_requests(), 1) << "the click must leave the page where it is";
}

TEST_F(FramedPage, F5AndCtrlRReloadThePage) {
    // The pointer over the window gives it the keyboard (there is no window manager).
    ASSERT_TRUE(run_command("xdotool mousemove --window " + std::to_string(window) + " 300 5 2>&1").status == 0);
    struct Case {
        const char* keys;
        long requests_after;
    };
    for (Case c : {Case{"F5", 2}, Case{"ctrl+r", 3}, Case{"ctrl+shift+r", 3}, Case{"r", 3}}) {
        ASSERT_EQ(run_command(std::string("xdotool key ") + c.keys + " 2>&1").status, 0) << c.keys;
        if (c.requests_after > page_requests()) {
            EXPECT_TRUE(wait_until([&] { return page_requests() == c.requests_after; }, 10s)) << c.keys;
        } else {
            std::this_thread::sleep_for(1s);  // a reload would have asked by now
            EXPECT_EQ(page_requests(), c.requests_after) << c.keys << " must not reload";
        }
    }
}

}  // namespace
}  // namespace malvek::e2e
