// The demo dashboard as a person uses it: every button, clicked in the built shell's window,
// reaches its endpoint and changes what it says; the state card refreshes itself and reads in
// Russian; and the window carries the application icon at every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "e2e_support.hpp"
#include "platform/http.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

using nlohmann::json;

// Drives the demo dashboard from outside and judges it by what its server then reports over HTTP.
// The fixture gives each test its own desktop session, and a test must store the server's port
// before anything that calls `base()`. Button positions are measured in a separate probe window
// and then clicked in the shell's window, so both must lay the page out alike. The first test runs
// the whole shell, and its clicks build on the state left by the earlier ones. The second runs the
// server alone and lets a script inside the probe page make the change and watch the card.
const std::string title = "МАЛВЕК";

// The centre of a button in viewport pixels, and whether the whole button, not just that centre,
// fits in the view.
struct Spot {
    int x = 0, y = 0;
    bool in_view = false;
};

// `port` stays 0 until a test has read it from a `server.port` file. `get_json`, `requests`,
// `probe` and `buttons` all build on `base()` and are of use only after that.
class Dashboard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        fs::create_directories(work);
        // Goes in before a test starts any process, so that an empty record at the end means
        // nothing was opened in the browser.
        install_recording_browser(browser_record);
    }

    fs::path data_dir() const { return fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop"; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

    // A failed request or a status other than 200 gives a null value, and a body that is not JSON
    // gives a discarded one; neither throws. Both fail `is_object()`, which is how callers tell
    // them from an answer.
    json get_json(const std::string& path) const {
        auto response = platform::http_get(base() + path, std::chrono::seconds(5), server_launch_cookie(data_dir()));
        if (!response || response->status != 200) return json();
        return json::parse(response->body, nullptr, false);
    }

    // Every request the demo server has answered so far, oldest first.
    std::vector<json> requests() const {
        // No answer and an empty log look the same here, so a caller that polls simply tries
        // again.
        auto log = get_json("api/demo/requests");
        if (!log.is_object() || !log.contains("requests")) return {};
        return log["requests"].get<std::vector<json>>();
    }

    // Runs FUNCTION_BODY on the dashboard in a window of the shell's size (the probe child mode)
    // and returns what it returned, parsed as JSON.
    json probe(const std::string& script) const {
        const fs::path out = work / "probe.json";
        // Every probe writes to the same file. Removing it first keeps an earlier result from
        // passing for this run's if the child writes nothing.
        fs::remove(out);
        // The child is this test program itself in another mode: the script goes in as an argument
        // and the result comes back through the file. The script may use `await`, as long as it
        // ends within the 60 s allowed below.
        ShellProcess probe(test_executable(),
                           {"--child", "probe_page", base(), script, out.string(), server_launch_cookie(data_dir())}, {},
                           work / "probe");
        auto status = probe.wait_exit(60s);
        if (!status || *status != 0) return json();
        return json::parse(read_file(out), nullptr, false);
    }

    // Where each button of the dashboard sits in the shell's 1340 x 900 view.
    std::map<std::string, Spot> buttons() const {
        // Buttons without an id are left out. Coordinates are rounded to whole pixels for the
        // click: a left edge of 100 and a width of 81 give 140.5, so x is 141.
        auto found = probe(
            "return JSON.stringify(Object.fromEntries([...document.querySelectorAll('button[id]')].map(b => {"
            " const r = b.getBoundingClientRect();"
            " return [b.id, {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),"
            "  in_view: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth}];"
            "})))");
        std::map<std::string, Spot> spots;
        if (!found.is_object()) return spots;
        for (const auto& [id, spot] : found.items()) spots[id] = {spot["x"], spot["y"], spot["in_view"]};
        return spots;
    }

    // Members are initialised in this order, and each path is built from the one above it, so
    // `session` has to stay first.
    testing::DesktopSession session;
    fs::path work = session.dir() / "work";
    fs::path browser_record = work / "browser.txt";
    int port = 0;
};

// The sizes and pixels of every image in a window's _NET_WM_ICON.
std::map<int, std::vector<std::uint32_t>> window_icons(unsigned long window) {
    // xprop cuts a property at 250 kB unless told otherwise; the icons take about 360 kB.
    auto result =
        run_command("xprop -id " + std::to_string(window) + " -notype -len 4000000 32c _NET_WM_ICON 2>/dev/null");
    // The values follow the equals sign as decimal numbers separated by commas. Without the
    // property there is no such sign, and the result is an empty map.
    std::vector<std::uint32_t> values;
    auto eq = result.output.find('=');
    if (eq != std::string::npos) {
        std::istringstream in(result.output.substr(eq + 1));
        std::string item;
        while (std::getline(in, item, ',')) values.push_back(std::uint32_t(std::strtoul(item.c_str(), nullptr, 10)));
    }
    std::map<int, std::vector<std::uint32_t>> icons;
    // Each image is its width, its height and then width times height pixels. A 16 px image takes
    // 2 + 256 = 258 values, so the next one starts at index 258. An image that is not square or is
    // cut short ends the walk, and those read before it are kept.
    for (std::size_t at = 0; at + 2 <= values.size();) {
        std::size_t width = values[at], height = values[at + 1], count = width * height;
        if (width != height || at + 2 + count > values.size()) break;
        // A second image of the same size would replace the first.
        icons[int(width)].assign(values.begin() + long(at + 2), values.begin() + long(at + 2 + count));
        at += 2 + count;
    }
    return icons;
}

// Every run of digits counts, wherever it stands: "12 and 34" gives 12 and 34. The caller that
// wants two process ids therefore relies on the text holding no other number.
std::vector<int> numbers_in(const std::string& text) {
    std::vector<int> out;
    static const std::regex number("[0-9]+");
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it)
        out.push_back(std::stoi(it->str()));
    return out;
}

// Rows are pairs of name and value, and the first match wins. A missing row or a failed fetch
// gives an empty string, so it can be polled.
std::string summary_value(const json& summary, const std::string& name) {
    if (!summary.is_object()) return {};
    for (const auto& row : summary["rows"])
        if (row[0] == name) return row[1];
    return {};
}

TEST_F(Dashboard, EveryButtonClickedInTheShellReachesItsEndpointAndTheWindowHasEveryIconSize) {
    ShellProcess shell(shell_executable(), {}, {}, work);
    std::vector<unsigned long> windows;
    ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows(title)).empty(); }, 30s)) << shell.stderr_text();
    // The window can be visible before the port is written, and converting an empty text would
    // give port 0.
    ASSERT_TRUE(wait_until([&] { return !read_file(data_dir() / "server.port").empty(); }, 30s));
    port = std::atoi(read_file(data_dir() / "server.port").c_str());
    auto dashboard_loads = [&] {
        auto log = requests();
        return std::count_if(log.begin(), log.end(), [](const json& r) { return r["path"] == "/"; });
    };
    ASSERT_TRUE(wait_until([&] { return dashboard_loads() >= 1; }, 30s)) << "the dashboard was never requested";

    // The application icon at every size the desktop may show, the 16 px image first.
    auto icons = window_icons(windows[0]);
    std::vector<int> sizes;
    for (const auto& [size, pixels] : icons) {
        sizes.push_back(size);
        // The top byte of a pixel is its alpha, and only fully opaque pixels count. At 16 px, 256
        // / 3 is 85, so at least 86 of them are needed.
        auto opaque = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t argb) { return argb >> 24 == 0xFF; });
        EXPECT_GT(opaque, long(pixels.size() / 3)) << size << " px icon is mostly transparent";
    }
    // The map keeps its keys in ascending order, so this holds whatever order the window lists the
    // images in.
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));

    // The probe loads the dashboard too, which adds a request for "/". The baseline below must be
    // taken after it, or the final comparison would count the probe's load as a reload.
    auto spots = buttons();
    const long loads_before = dashboard_loads();

    // `path` is matched against the request's path without its query. A null `check` means that
    // the request alone is enough.
    struct Case {
        const char* button;
        const char* path;
        std::function<void(const json& state)> check;
    };
    // Filled by the first case's check and compared in the second's, so those two must stay in
    // this order.
    std::string token_before;
    // The order matters: each clearing button follows the one that sets its value, and the problem
    // is raised again just before the reset so that the reset has something to undo. The two spawn
    // buttons are clicked once each, which gives the two children expected at the end.
    const std::vector<Case> cases = {
        {"button-problem", "/api/demo/problem",
         [&](const json& s) {
             EXPECT_EQ(s["has_problems"], true);
             EXPECT_EQ(s["problem_domains"], json::array({"a.example", "b.example"}));
             token_before = s.value("last_new_problem_at", "");
             EXPECT_FALSE(token_before.empty()) << "an empty token field means a fresh token";
         }},
        {"button-token", "/api/demo/token",
         [&](const json& s) {
             EXPECT_NE(s.value("last_new_problem_at", ""), token_before);
             EXPECT_EQ(s["has_problems"], true);
         }},
        {"button-clear", "/api/demo/clear", [](const json& s) { EXPECT_EQ(s["has_problems"], false); }},
        {"button-release", "/api/demo/release",
         [](const json& s) {
             // A fatal assertion leaves only this lambda, here before the version is read from a
             // null release; the loop goes on to the next button.
             ASSERT_TRUE(s["release"].is_object());
             EXPECT_EQ(s["release"]["version"], "0.3.0");
         }},
        {"button-release-clear", "/api/demo/release", [](const json& s) { EXPECT_TRUE(s["release"].is_null()); }},
        {"button-sound-off", "/api/demo/sound", [](const json& s) { EXPECT_EQ(s["notifications_sound_enabled"], false); }},
        {"button-sound-on", "/api/demo/sound", [](const json& s) { EXPECT_EQ(s["notifications_sound_enabled"], true); }},
        {"button-raw", "/api/demo/raw", [](const json& s) { EXPECT_EQ(s["raw_body"], "{\"has_problems\": "); }},
        {"button-raw-clear", "/api/demo/raw", [](const json& s) { EXPECT_TRUE(s["raw_body"].is_null()); }},
        {"button-status-code", "/api/demo/status-code", [](const json& s) { EXPECT_EQ(s["status_code"], 500); }},
        {"button-status-code-clear", "/api/demo/status-code", [](const json& s) { EXPECT_EQ(s["status_code"], 200); }},
        {"button-spawn", "/api/demo/spawn", nullptr},
        {"button-spawn-detached", "/api/demo/spawn", nullptr},
        {"button-problem", "/api/demo/problem", nullptr},
        {"button-reset", "/api/demo/reset",
         [](const json& s) {
             EXPECT_EQ(s["has_problems"], false);
             EXPECT_TRUE(s["last_new_problem_at"].is_null());
         }},
    };
    // A set, because one button is clicked twice. It is held against the page after the loop, so a
    // button added to the dashboard without a case here fails the test.
    std::set<std::string> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        covered.insert(c.button);
        ASSERT_TRUE(spots.count(c.button)) << "the dashboard has no " << c.button;
        ASSERT_TRUE(spots[c.button].in_view) << c.button << " lies outside the window's view";
        // Taken before the click so that only later entries are searched. Several paths occur
        // twice in the table, and the earlier request would otherwise satisfy the later case.
        const std::size_t seen = requests().size();
        ASSERT_TRUE(click_in_window(windows[0], spots[c.button].x, spots[c.button].y));
        json request;
        ASSERT_TRUE(wait_until(
            [&] {
                auto log = requests();
                for (std::size_t i = seen; i < log.size(); ++i)
                    if (log[i]["path"] == c.path) return (request = log[i]), true;
                return false;
            },
            10s))
            << "no request to " << c.path;
        EXPECT_EQ(request["target"].get<std::string>().find("back=1"), std::string::npos)
            << "the page's script sends the form in the background: " << request["target"];
        if (c.check) c.check(get_json("api/demo/state"));
    }
    for (const auto& [id, spot] : spots) EXPECT_TRUE(covered.count(id)) << id << " is not clicked by this test";

    // The page never left the dashboard, nothing went to the browser.
    EXPECT_EQ(dashboard_loads(), loads_before);
    EXPECT_TRUE(read_lines(browser_record).empty());

    // The two children the buttons started, one in a session of its own, end with the shell.
    std::vector<int> children;
    // Polled until the row holds exactly two numbers. Both processes are then seen alive before
    // the window closes, without which finding them gone afterwards would prove nothing.
    ASSERT_TRUE(wait_until(
        [&] { return (children = numbers_in(summary_value(get_json("api/demo/summary"), "Запущенные процессы"))).size() == 2; },
        10s));
    for (int pid : children) EXPECT_TRUE(process_alive(pid_t(pid)));
    ASSERT_TRUE(request_window_close(windows[0]));
    auto status = shell.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << shell.stderr_text();
    for (int pid : children) EXPECT_FALSE(process_alive(pid_t(pid))) << pid << " outlived the shell";
}

// The demo server alone, shown by the probe: the card follows a change made elsewhere within
// its 2 s refresh, and its names and values are Russian.
TEST_F(Dashboard, TheStateCardRefreshesItselfAndReadsInRussian) {
    // Runs the PHP server that lies beside the shell, with its own data folder, so no tray of a
    // running shell polls it and changes the card meanwhile.
    const fs::path demo = shell_executable().parent_path() / "app";
    const fs::path data = work / "data";
    fs::create_directories(data);
    ShellProcess server(demo / "php" / "php",
                        {(demo / "artisan").string(), "app:serve-local-api", "--port-file", (data / "server.port").string()},
                        {{"MALVEK_DATA_DIR", data.string()}, {"MALVEK_RELEASE_TARGET", ""}, {"MALVEK_APP_VERSION", ""}},
                        work / "server");
    ASSERT_TRUE(wait_until([&] { return !read_file(data / "server.port").empty(); }, 30s)) << server.stderr_text();
    port = std::atoi(read_file(data / "server.port").c_str());

    // `card` reads the table anew at each call. The script raises a problem, asks for the tray
    // status once so that the row for the last request changes, and waits 2.6 s, which leaves 0.6
    // s beyond one 2 s refresh. The page itself is never reloaded, so a difference can only come
    // from its own refresh.
    auto seen = probe(R"(
        const card = () => [...document.querySelectorAll('#tray-state tr')].map(r => [r.cells[0].textContent, r.cells[1].textContent]);
        const before = card();
        await fetch('/api/demo/problem?domains=x.example&token=T-1');
        await fetch('/api/tray-status');
        await new Promise(done => setTimeout(done, 2600));
        return JSON.stringify({before, after: card(), version: document.getElementById('app-version').textContent,
                               target: document.getElementById('release-target').textContent});
    )");
    ASSERT_TRUE(seen.is_object()) << seen;

    EXPECT_EQ(seen["version"], "неизвестна");
    EXPECT_EQ(seen["target"], "неизвестна");
    std::map<std::string, std::string> before, after;
    for (const auto& row : seen["before"]) before[row[0]] = row[1];
    for (const auto& row : seen["after"]) after[row[0]] = row[1];
    // Rows with the same name would merge in the map, so this asks for nine different names.
    ASSERT_EQ(before.size(), 9u) << seen["before"];
    // In the first state every name and value is Russian (or a number, or a dash).
    static const std::regex latin("[A-Za-z]");
    // Only the first state is checked for Latin letters, since the later one holds the domain and
    // token the script sent.
    for (const auto& [name, value] : before) {
        EXPECT_FALSE(std::regex_search(name, latin)) << name;
        EXPECT_FALSE(std::regex_search(value, latin)) << name << ": " << value;
    }
    EXPECT_EQ(before["Проблемы"], "нет");
    // Shows that no status request came before the script's own, which makes the time found in
    // this row later its doing.
    EXPECT_EQ(before["Последний запрос состояния"], "ещё не было");

    EXPECT_EQ(after["Проблемы"], "есть");
    EXPECT_EQ(after["Домены"], "x.example");
    EXPECT_EQ(after["Метка последней проблемы"], "T-1");
    // The whole value must have the form of a time and a date; which moment it names is not
    // checked.
    EXPECT_TRUE(std::regex_match(after["Последний запрос состояния"], std::regex(R"(\d\d:\d\d:\d\d, \d\d\.\d\d\.\d{4})")))
        << after["Последний запрос состояния"];

    // Announced for an unknown target, the release reads so too.
    get_json("api/demo/release?target=unknown&version=9.9.9");
    // The call above is made for its effect and its answer is dropped. The release is read back
    // from the summary, the same rows the card shows.
    EXPECT_EQ(summary_value(get_json("api/demo/summary"), "Объявленный выпуск"), "9.9.9 (цель: неизвестна)");
}

}  // namespace
}  // namespace malvek::e2e
