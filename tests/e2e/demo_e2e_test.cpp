// The built shell on the demo server: which links stay in the window, which go to the default
// browser and which go nowhere, and a hidden start that still loads the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e_support.hpp"
#include "platform/http.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

const std::string title = "МАЛВЕК";

struct LinkSpot {
    int x = 0, y = 0;
    std::string href;
};

class DemoServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        fs::create_directories(work);
        ASSERT_TRUE(fs::exists(shell_executable().parent_path() / "app" / "artisan")) << "no demo server beside the shell";
        install_recording_browser(browser_record);
    }

    fs::path data_dir() const { return fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop"; }

    std::optional<int> server_port() const {
        auto text = read_file(data_dir() / "server.port");
        if (text.empty()) return std::nullopt;
        return std::atoi(text.c_str());
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    // The running server's launch cookie, which the test sends as the shell does.
    std::string cookie() const { return server_launch_cookie(data_dir()); }

    // Paths of the page requests the demo server has answered so far (the tray's polls left out).
    std::vector<std::string> page_requests() const {
        auto response = platform::http_get(base() + "api/demo/requests", std::chrono::seconds(5), cookie());
        std::vector<std::string> paths;
        if (!response || response->status != 200) return paths;
        auto record = nlohmann::json::parse(response->body, nullptr, false);
        if (!record.is_object() || !record.contains("requests")) return paths;
        for (const auto& request : record["requests"]) {
            auto path = request.value("path", "");
            if (!path.starts_with("/api/")) paths.push_back(path);
        }
        return paths;
    }

    long count_of(const std::string& path) const {
        auto paths = page_requests();
        return std::count(paths.begin(), paths.end(), path);
    }

    // Where each link of the dashboard sits in a 1340 x 900 view, read by the probe child mode.
    std::map<std::string, LinkSpot> dashboard_links() const {
        const fs::path out = work / "links.json";
        const std::string script =
            "return JSON.stringify(Object.fromEntries([...document.querySelectorAll('a[id]')].map(a => {"
            " const r = a.getBoundingClientRect();"
            " return [a.id, {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), href: a.href}];"
            "})))";
        ShellProcess probe(test_executable(), {"--child", "probe_page", base(), script, out.string(), cookie()}, {},
                           work / "probe");
        auto status = probe.wait_exit(60s);
        std::map<std::string, LinkSpot> spots;
        if (!status || *status != 0) return spots;
        auto json = nlohmann::json::parse(read_file(out), nullptr, false);
        if (!json.is_object()) return spots;
        for (const auto& [id, spot] : json.items()) spots[id] = {spot["x"], spot["y"], spot["href"]};
        return spots;
    }

    // Starts the shell on the demo server and waits until its dashboard is shown; learns where
    // the dashboard's links are.
    void start_on_dashboard() {
        shell = std::make_unique<ShellProcess>(shell_executable(), std::vector<std::string>{},
                                               std::map<std::string, std::string>{}, work);
        std::vector<unsigned long> windows;
        ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows(title)).empty(); }, 30s))
            << shell->stderr_text();
        window = windows[0];
        port = server_port().value_or(0);
        ASSERT_NE(port, 0);
        ASSERT_TRUE(wait_until([&] { return count_of("/") >= 1; }, 30s)) << "the dashboard was never requested";
        links = dashboard_links();
        for (const char* id : {"link-local", "link-localhost", "link-other-port", "link-ipv6", "link-https",
                               "link-blank", "link-mailto", "link-file"})
            ASSERT_TRUE(links.count(id)) << "the dashboard has no " << id;
        ASSERT_TRUE(wait_until([&] { return visible_windows("probe").empty(); }, 10s));
    }

    bool recorded(const std::string& url) const {
        auto lines = read_lines(browser_record);
        return std::find(lines.begin(), lines.end(), url) != lines.end();
    }

    void click(const std::string& id, const std::string& modifier = "") {
        ASSERT_TRUE(click_in_window(window, links[id].x, links[id].y, modifier)) << id;
    }

    void close_and_expect_clean_exit() {
        ASSERT_TRUE(request_window_close(window));
        auto status = shell->wait_exit(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << shell->stderr_text();
        EXPECT_FALSE(fs::exists(data_dir() / "server.port"));
    }

    std::unique_ptr<ShellProcess> shell;
    unsigned long window = 0;
    std::map<std::string, LinkSpot> links;

    testing::DesktopSession session;
    fs::path work = session.dir() / "work";
    fs::path browser_record = work / "browser.txt";
    int port = 0;
};

TEST_F(DemoServer, LinksStayInTheWindowGoToTheBrowserOrGoNowhereByTheRule) {
    ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
    const long dashboard_loads = count_of("/");


    // Outside web addresses reach the default browser, exactly as written on the page.
    for (const char* id : {"link-localhost", "link-other-port", "link-ipv6", "link-https"}) {
        click(id);
        EXPECT_TRUE(wait_until([&] { return recorded(links[id].href); }, 15s))
            << id << " (" << links[id].href << ") did not reach the default browser";
    }

    // A link with target "_blank" and a Ctrl-click on a plain link meet the same rule.
    click("link-blank");
    EXPECT_TRUE(wait_until([&] { return recorded(links["link-blank"].href); }, 15s)) << "target _blank";
    const auto before_ctrl = read_lines(browser_record).size();
    click("link-https", "ctrl");
    EXPECT_TRUE(wait_until([&] { return read_lines(browser_record).size() > before_ctrl; }, 15s)) << "Ctrl-click";

    // Other schemes open nothing. The https link after them shows that clicks are being handled;
    // then nothing may have been recorded for the two.
    click("link-mailto");
    click("link-file");
    const auto before_marker = read_lines(browser_record).size();
    click("link-https");
    EXPECT_TRUE(wait_until([&] { return read_lines(browser_record).size() > before_marker; }, 15s));
    std::this_thread::sleep_for(1s);  // a stray launch would have been recorded by now
    for (const auto& line : read_lines(browser_record)) {
        EXPECT_FALSE(line.starts_with("mailto:")) << line;
        EXPECT_FALSE(line.starts_with("file:")) << line;
    }

    // The page stayed where it was all along: the dashboard was not loaded again, and its local
    // link, clicked where it has been all the time, opens in the window and not in the browser.
    EXPECT_EQ(count_of("/"), dashboard_loads);
    EXPECT_EQ(count_of("/about"), 0);
    click("link-local");
    EXPECT_TRUE(wait_until([&] { return count_of("/about") == 1; }, 15s)) << "the local link did not open in the window";
    EXPECT_FALSE(recorded(links["link-local"].href));
    close_and_expect_clean_exit();
}

TEST_F(DemoServer, AShiftClickOnTheLocalLinkOpensItInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
    click("link-local", "shift");
    EXPECT_TRUE(wait_until([&] { return count_of("/about") == 1; }, 15s)) << "the local page did not open in the window";
    // The recorder sees every launch within moments; give a stray one the time to show.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(read_lines(browser_record).empty()) << read_lines(browser_record).front();
    close_and_expect_clean_exit();
}

TEST_F(DemoServer, HiddenStartLoadsThePageWithoutShowingTheWindow) {
    ShellProcess shell(shell_executable(), {"--hidden"}, {}, work);
    ASSERT_TRUE(wait_until([&] { return server_port().has_value(); }, 30s)) << shell.stderr_text();
    port = *server_port();
    ASSERT_TRUE(wait_until([&] { return count_of("/") >= 1; }, 30s)) << "the hidden window's page was never requested";
    // A shown window would be mapped by now, long after its page was requested.
    bool shown = false;
    wait_until([&] { return (shown = !visible_windows(title).empty()); }, 2s);
    EXPECT_FALSE(shown) << "a window is visible although the shell was started hidden";
    ASSERT_TRUE(shell.running()) << shell.stderr_text();

    shell.terminate();
    auto status = shell.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << shell.stderr_text();
    EXPECT_FALSE(fs::exists(data_dir() / "server.port"));
}

TEST_F(DemoServer, ThePageItsSubResourcesAndThePollCarryTheLaunchCookieAndARequestWithoutItIsRefused) {
    ShellProcess shell(shell_executable(), {}, {}, work);
    ASSERT_TRUE(wait_until([&] { return server_port().has_value() && !cookie().empty(); }, 30s)) << shell.stderr_text();
    port = *server_port();
    // The request log as the server saw it: the path and whether the right cookie came with it.
    auto log = [&] {
        std::vector<std::pair<std::string, bool>> entries;
        auto response = platform::http_get(base() + "api/demo/requests", 5s, cookie());
        if (!response || response->status != 200) return entries;
        auto record = nlohmann::json::parse(response->body, nullptr, false);
        if (!record.is_object()) return entries;
        for (const auto& request : record["requests"])
            entries.emplace_back(request.value("path", ""), request.value("launch_cookie", false));
        return entries;
    };
    auto seen = [](const auto& entries, std::string_view path) {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == path; });
    };
    // The dashboard (the window's first load), the card its script fetches every 2 s (a
    // sub-resource) and the tray's first poll.
    std::vector<std::pair<std::string, bool>> entries;
    ASSERT_TRUE(wait_until([&] {
        entries = log();
        return seen(entries, "/") && seen(entries, "/api/demo/summary") && seen(entries, "/api/tray-status");
    }, 60s)) << shell.stderr_text();
    for (const auto& [path, carried] : entries) EXPECT_TRUE(carried) << path << " came without the launch cookie";

    // Nobody else on the machine reads the port, the pid or the log: no group or other bits.
    for (const fs::path& file : {data_dir(), data_dir() / "server.port", data_dir() / "storage" / "runtime" / "server.pid",
                                 data_dir() / "logs", data_dir() / "logs" / "malvek.log"}) {
        std::error_code ec;
        const auto perms = fs::status(file, ec).permissions();
        ASSERT_FALSE(ec) << file;
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << file;
    }

    // The same server answers nobody else: no cookie, or another launch's secret.
    for (const std::string& other : {std::string(), std::string("malvek_launch=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")}) {
        auto refused = platform::http_get(base() + "api/demo/state", 5s, other);
        ASSERT_TRUE(refused) << refused.error().text;
        EXPECT_EQ(refused->status, 403) << other;
        EXPECT_NE(refused->body.find("Откройте приложение из окна МАЛВЕК"), std::string::npos) << refused->body;
    }
    shell.terminate();
    ASSERT_TRUE(shell.wait_exit(30s));
}

TEST_F(DemoServer, AnArgumentThatOnlyResemblesTheHiddenFlagLeavesTheWindowShown) {
    ShellProcess shell(shell_executable(), {"--Hidden", "--hidden=1"}, {}, work);
    EXPECT_TRUE(wait_until([&] { return !visible_windows(title).empty(); }, 30s)) << shell.stderr_text();
}

}  // namespace
}  // namespace malvek::e2e
