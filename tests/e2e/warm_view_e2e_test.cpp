// The web engine starts while the server does: its web process runs before readiness with
// nothing shown, and the page the window then loads is the first entry of its history.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "e2e_support.hpp"
#include "support/child_mode.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// The page reports how long its history is.
constexpr std::string_view history_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>history</title></head><body>
<script>fetch('/history-length/' + history.length)</script>
</body></html>)html";

}  // namespace
}  // namespace malvek::e2e

// Keeps the shell's server contract, answers every path with the page above, and appends each
// request line to $MALVEK_PAGE_SERVER_LOG.
MALVEK_CHILD_MODE(history_page_server) {
    // The script's fetch gets this same HTML back, but as a response body that is never run, so
    // one page load reports once and does not loop.
    const std::string page = malvek::e2e::http_ok("text/html; charset=utf-8", malvek::e2e::history_page);
    return malvek::e2e::serve_pages(args, [page](const std::string&) { return page; });
}

namespace malvek::e2e {
namespace {

// The names (as the kernel keeps them, cut at 15 bytes) of every descendant of `root`.
std::multiset<std::string> descendant_names(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid_text = entry.path().filename();
        // Only all-digit entries of /proc are processes; this also keeps std::stoi below from
        // throwing on names such as "self".
        if (!std::all_of(pid_text.begin(), pid_text.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the directory listing and this read; it is then skipped.
        if (!std::getline(stat, line)) continue;
        // The name may itself hold spaces or parentheses, so it runs from the first '(' to the
        // last ')'. For "42 (a) b) S 7" the name is "a) b", and reading resumes two characters
        // past the last ')', giving state S and parent 7.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        const pid_t pid = pid_t(std::stoi(pid_text));
        parent[pid] = ppid;
        name[pid] = line.substr(open + 1, close - open - 1);
    }
    std::multiset<std::string> names;
    for (const auto& [pid, _] : parent) {
        // Climbs from each process's parent, so `root` itself is not counted. With 70 under 60
        // under 50 and root 50, 70 goes 60, 50 and matches. A parent that was not recorded yields
        // 0, which ends the climb.
        for (pid_t up = parent[pid]; up > 1; up = parent.count(up) ? parent[up] : 0) {
            if (up == root) {
                names.insert(name[pid]);
                break;
            }
        }
    }
    return names;
}

class WarmView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        fs::create_directories(work);
    }

    // Must stay declared before `work`, whose initialiser calls session.dir().
    testing::DesktopSession session;
    const fs::path work = session.dir() / "work";
};

TEST_F(WarmView, WhileTheServerStartsTheWebProcessRunsAndNothingShows) {
    auto exe = make_standin_install(work / "install");
    ShellProcess shell(exe, {},
                       {{"MALVEK_STANDIN_MODE", "never-ready"}, {"MALVEK_STANDIN_PIDS", (work / "server-pids").string()}},
                       work);
    ASSERT_TRUE(wait_until([&] { return fs::exists(work / "server-pids"); }, 20s)) << shell.stderr_text();
    // The full name, WebKitWebProcess, has 16 characters, so the kernel's 15-byte cut drops the
    // last "s". The count must be exactly one.
    EXPECT_TRUE(wait_until([&] { return descendant_names(shell.pid()).count("WebKitWebProces") == 1; }, 10s))
        << "no web process of the shell while its server starts";
    // Checked only once the server has launched and the web process has been waited for, so an
    // empty list is not just a shell that has barely begun.
    EXPECT_TRUE(visible_windows("МАЛВЕК").empty()) << "a window showed before the server was ready";
    shell.terminate();
    auto status = shell.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << shell.stderr_text();
}

TEST_F(WarmView, ThePageIsTheFirstEntryOfItsHistory) {
    const fs::path install = work / "install";
    const fs::path requests_log = work / "requests.txt";
    make_child_server_install(install, "history_page_server");
    ShellProcess shell(install / "malvek", {}, {{"MALVEK_PAGE_SERVER_LOG", requests_log.string()}}, work);
    // Accepts any length, so a wrong history ends the wait too: a reported 2 passes here and fails
    // the exact comparison below, rather than running out the 30 seconds.
    auto reported = [&] {
        auto lines = read_lines(requests_log);
        return std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                   return line.starts_with("GET /history-length/");
               }) != lines.end();
    };
    ASSERT_TRUE(wait_until(reported, 30s)) << shell.stderr_text();
    const auto lines = read_lines(requests_log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "GET /history-length/1 HTTP/1.1"), lines.end())
        << "the page has an earlier entry to go back to";
    shell.terminate();
    ASSERT_TRUE(shell.wait_exit(10s));
}

}  // namespace
}  // namespace malvek::e2e
