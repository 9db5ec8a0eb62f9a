// What a page keeps in the engine stays under the shell's data directory (also when XDG_DATA_HOME
// is relative, which the shell ignores), and a persistent cookie set in one run is sent in the
// next. (Local storage belongs to an origin, whose port is the server's new one each run.)
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "e2e_support.hpp"
#include "support/child_mode.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// The page leaves a value in local storage, then asks for /report (which carries the cookies).
constexpr std::string_view login_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>login</title></head><body>
<script>
localStorage.setItem('draft', 'kept');
fetch('/report');
</script>
</body></html>)html";

// The value of the Cookie header of a request head without the shell's launch cookie (new at
// every launch, never kept), or "-".
std::string cookie_header(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\ncookie: ");
    if (at == std::string::npos) return "-";
    const auto start = at + 10;
    std::string kept, rest = head.substr(start, head.find("\r\n", start) - start);
    for (std::size_t from = 0; from < rest.size();) {
        std::size_t end = rest.find("; ", from);
        if (end == std::string::npos) end = rest.size();
        const std::string pair = rest.substr(from, end - from);
        if (!pair.starts_with("malvek_launch=")) kept += (kept.empty() ? "" : "; ") + pair;
        from = end + 2;
    }
    return kept.empty() ? "-" : kept;
}

}  // namespace
}  // namespace malvek::e2e

// The page above, whose first answer sets a cookie for a day; every request's line and Cookie
// header are appended to $MALVEK_COOKIE_LOG as "<request line> | <cookie>".
MALVEK_CHILD_MODE(login_page_server) {
    const char* log = std::getenv("MALVEK_COOKIE_LOG");
    return malvek::e2e::serve_requests(args, [log](const std::string& head) {
        static std::mutex log_lock;
        const std::string cookie = malvek::e2e::cookie_header(head);
        {
            std::lock_guard held(log_lock);
            std::ofstream(log, std::ios::app) << head.substr(0, head.find('\r')) << " | " << cookie << '\n';
        }
        const std::string set_cookie =
            cookie.find("login=kept") == std::string::npos ? "Set-Cookie: login=kept; Max-Age=86400; Path=/\r\n" : "";
        return malvek::e2e::http_ok("text/html; charset=utf-8", malvek::e2e::login_page, set_cookie);
    });
}

namespace malvek::e2e {
namespace {

TEST(WebsiteData, StaysInTheDataDirectoryAndAPersistentCookieIsSentAfterARestart) {
    testing::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    const fs::path work = session.dir() / "work";
    const fs::path install = work / "install";
    make_child_server_install(install, "login_page_server");
    const fs::path cookie_log = work / "cookies.txt";
    // Relative to wherever the shell starts, so ignored: the data directory is under HOME.
    const std::string relative_data = "relative-data-" + std::to_string(getpid());
    const fs::path data_dir = fs::path(session.get("HOME")) / ".local" / "share" / "dev.malvek.desktop";
    const std::map<std::string, std::string> env{{"MALVEK_COOKIE_LOG", cookie_log.string()},
                                                 {"XDG_DATA_HOME", relative_data}};
    auto logged = [&](const std::string& line) {
        for (const auto& l : read_lines(cookie_log))
            if (l == line) return true;
        return false;
    };

    {
        ShellProcess first(install / "malvek", {}, env, work / "first");
        ASSERT_TRUE(wait_until([&] { return logged("GET /report HTTP/1.1 | login=kept"); }, 30s))
            << first.stderr_text() << read_file(cookie_log);
        EXPECT_TRUE(logged("GET / HTTP/1.1 | -")) << read_file(cookie_log);
        std::vector<unsigned long> windows = visible_windows("МАЛВЕК");
        ASSERT_EQ(windows.size(), 1u);
        ASSERT_TRUE(request_window_close(windows[0]));
        ASSERT_EQ(first.wait_exit(30s).value_or(-1), 0) << first.stderr_text();
    }
    fs::remove(cookie_log);

    ShellProcess second(install / "malvek", {}, env, work / "second");
    EXPECT_TRUE(wait_until([&] { return logged("GET / HTTP/1.1 | login=kept"); }, 30s))
        << "the cookie was not sent again\n" << second.stderr_text() << read_file(cookie_log);

    EXPECT_TRUE(fs::exists(data_dir / "webview" / "cookies.sqlite"));
    const fs::path local_storage = data_dir / "webview" / "localstorage";
    EXPECT_TRUE(fs::is_directory(local_storage) && !fs::is_empty(local_storage));
    EXPECT_EQ(fs::status(data_dir / "webview").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(fs::current_path() / relative_data)) << "the engine wrote relative to the start folder";
    fs::remove_all(fs::current_path() / relative_data);
    EXPECT_FALSE(fs::exists(fs::path(session.get("HOME")) / ".cache" / "malvek"))
        << "the engine kept a cache of its own outside the shell's data directory";
}

}  // namespace
}  // namespace malvek::e2e
