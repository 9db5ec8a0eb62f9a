// Requests of a page for a new window (a link with target "_blank", window.open) meet the
// navigation rule: the server's own pages open in the shell's window, outside web addresses in
// the default browser, other schemes nowhere; no second window ever appears.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e_support.hpp"
#include "support/child_mode.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// Every path answers with this page, so the links stay where they were after a navigation.
constexpr std::string_view page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>new windows</title>
<style>body { margin: 0; font: 16px sans-serif; } a, button { display: block; margin: 20px; padding: 10px; }</style>
</head><body>
<a id="blank-local" href="/opened-by-link" target="_blank">local, new window</a>
<button id="open-local" onclick="window.open('/opened-by-script')">window.open local</button>
<button id="open-outside" onclick="window.open('https://example.org/by-script')">window.open outside</button>
<a id="blank-mailto" href="mailto:someone@example.org" target="_blank">mailto, new window</a>
<a id="blank-outside" href="https://example.org/by-link" target="_blank">outside, new window</a>
</body></html>)html";

}  // namespace
}  // namespace malvek::e2e

// A server for the shell that answers every path with the page above.
MALVEK_CHILD_MODE(page_server) {
    // The response is built once and captured by value, so the handler owns its copy; the
    // requested path is ignored.
    const std::string page = malvek::e2e::http_ok("text/html; charset=utf-8", malvek::e2e::page);
    return malvek::e2e::serve_pages(args, [page](const std::string&) { return page; });
}

namespace malvek::e2e {
namespace {

TEST(NewWindowRequests, MeetTheNavigationRuleAndNeverOpenASecondWindow) {
    testing::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    const fs::path work = session.dir() / "work";
    const fs::path install = work / "install";
    // The name must match the MALVEK_CHILD_MODE above.
    make_child_server_install(install, "page_server");
    const fs::path requests_log = work / "requests.txt";
    const fs::path browser_record = work / "browser.txt";
    install_recording_browser(browser_record);
    // Counts whole request lines, so "/" does not also count "/opened-by-link".
    auto requested = [&](const std::string& path) {
        auto lines = read_lines(requests_log);
        return std::count(lines.begin(), lines.end(), "GET " + path + " HTTP/1.1");
    };

    ShellProcess shell(install / "malvek", {}, {{"MALVEK_PAGE_SERVER_LOG", requests_log.string()}}, work);
    std::vector<unsigned long> windows;
    // The condition fills `windows` as it polls, so `windows[0]` exists once this passes.
    ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows("МАЛВЕК")).empty(); }, 30s)) << shell.stderr_text();
    const unsigned long window = windows[0];
    const fs::path data_dir = fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop";
    // The file's text goes straight into the address, so it must hold the port with nothing after
    // it.
    const std::string base = "http://127.0.0.1:" + read_file(data_dir / "server.port");
    // The probe below requests "/" too, so the shell's own load has to be seen before it starts.
    ASSERT_TRUE(wait_until([&] { return requested("/") >= 1; }, 30s));

    const fs::path out = work / "spots.json";
    // A second process loads the same page and returns the centre of each element that has an id:
    // a link 600 wide at left 20 gives x = 320. The spots are then used in the shell's window, so
    // both must lay the page out alike.
    ShellProcess probe(test_executable(),
                       {"--child", "probe_page", base + "/", R"(return JSON.stringify(Object.fromEntries(
                            [...document.querySelectorAll('[id]')].map(e => { const r = e.getBoundingClientRect();
                            return [e.id, [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]]; }))))",
                        out.string()},
                       {}, work / "probe");
    ASSERT_EQ(probe.wait_exit(60s).value_or(-1), 0) << probe.stderr_text();
    // With exceptions off, bad JSON gives a discarded value, which the next check reports along
    // with the text.
    auto spots = nlohmann::json::parse(read_file(out), nullptr, false);
    ASSERT_TRUE(spots.is_object()) << read_file(out);
    // A probe window still up could lie over the shell's and take its clicks.
    ASSERT_TRUE(wait_until([&] { return visible_windows("probe").empty(); }, 10s));
    // A failed ASSERT leaves only this lambda; the test goes on to the expectation after the
    // click.
    auto click = [&](const char* id) {
        ASSERT_TRUE(spots.contains(id)) << id;
        ASSERT_TRUE(click_in_window(window, spots[id][0], spots[id][1])) << id;
    };
    auto recorded = [&](const std::string& url) {
        auto lines = read_lines(browser_record);
        return std::find(lines.begin(), lines.end(), url) != lines.end();
    };

    click("blank-local");
    EXPECT_TRUE(wait_until([&] { return requested("/opened-by-link") == 1; }, 15s))
        << "target _blank, local; requests so far:\n" << read_file(requests_log) << "spots: " << spots.dump();
    click("open-local");
    EXPECT_TRUE(wait_until([&] { return requested("/opened-by-script") == 1; }, 15s)) << "window.open, local";
    click("open-outside");
    EXPECT_TRUE(wait_until([&] { return recorded("https://example.org/by-script"); }, 15s)) << "window.open, outside";
    // A refused address leaves nothing to wait for, so the next link's arrival and the pause give
    // a stray launch time to show.
    click("blank-mailto");
    click("blank-outside");
    EXPECT_TRUE(wait_until([&] { return recorded("https://example.org/by-link"); }, 15s)) << "target _blank, outside";
    std::this_thread::sleep_for(1s);  // a stray launch would have been recorded by now

    for (const auto& line : read_lines(browser_record)) EXPECT_TRUE(line.starts_with("https://example.org/")) << line;
    EXPECT_EQ(visible_windows("МАЛВЕК").size(), 1u) << "a second window appeared";

    ASSERT_TRUE(request_window_close(window));
    auto status = shell.wait_exit(30s);
    // A timeout leaves `status` empty, so it is checked before it is read.
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << shell.stderr_text();
}

}  // namespace
}  // namespace malvek::e2e
