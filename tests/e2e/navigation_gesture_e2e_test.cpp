// Outside addresses open the default browser only when the person asked: every kind of
// navigation, with the person's click and without it, and what must come of it (the window
// stays on the server, the browser opens, or nothing happens), with a stand-in of an outside
// server that must never see a request from the shell.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e_support.hpp"
#include "support/child_mode.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// The outside address, as the page gets it from the server's environment.
std::string outside() { return std::getenv("MALVEK_OUTSIDE") ? std::getenv("MALVEK_OUTSIDE") : ""; }

// What each script-made kind does once its page has loaded, with no gesture of the person's;
// then it tells the server it is done, from the page that should still be there.
std::string script_for(const std::string& kind) {
    const std::string out = outside() + "/" + kind;
    std::string act;
    if (kind == "location") act = "location.href = '" + out + "';";
    if (kind == "script-click") act = "const a = document.createElement('a'); a.href = '" + out + "'; document.body.append(a); a.click();";
    if (kind == "form-submit") act = "const f = document.createElement('form'); f.method = 'post'; f.action = '" + out + "'; document.body.append(f); f.submit();";
    if (kind == "window-open") act = "window.open('" + out + "');";
    if (kind == "redirect-by-script") act = "location.href = '/redirect?to=" + kind + "';";
    if (kind == "frame") act = "const i = document.createElement('iframe'); i.src = '" + out + "'; document.body.append(i);";
    return "setTimeout(() => { " + act + " setTimeout(() => fetch('/done?kind=" + kind + "'), 1000); }, 300);";
}

const char* const script_kinds[] = {"location",    "script-click",       "form-submit", "window-open",
                                    "meta-refresh", "redirect-by-script", "frame"};

// A link per script-made kind to the page that runs it: clicking it loads a page of the
// server's, and that page's script then acts on its own.
std::string run_links() {
    std::string links = "<p>";
    for (const char* kind : script_kinds)
        links += std::string("<a id=\"run-") + kind + "\" href=\"/?kind=" + kind + "\" style=\"display: inline\">" + kind + "</a> ";
    return links + "</p>";
}

std::string page_for(const std::string& target) {
    const std::string out = outside();
    std::string head, script;
    if (auto at = target.find("kind="); at != std::string::npos) {
        const std::string kind = target.substr(at + 5);
        if (kind == "meta-refresh") {
            head = "<meta http-equiv=\"refresh\" content=\"0; url=" + out + "/meta-refresh\">";
            script = "setTimeout(() => fetch('/done?kind=meta-refresh'), 1500);";
        } else {
            script = script_for(kind);
        }
    }
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>gestures</title>" + head +
           "<style>body { margin: 0; font: 16px sans-serif; } a, button { display: block; margin: 6px; padding: 8px; }</style>"
           "</head><body>"
           "<a id=\"click-outside\" href=\"" + out + "/clicked\">outside</a>"
           "<a id=\"click-blank-outside\" href=\"" + out + "/clicked-blank\" target=\"_blank\">outside, new window</a>"
           "<button id=\"click-open\" onclick=\"window.open('" + out + "/clicked-open')\">window.open</button>"
           "<a id=\"click-local\" href=\"/local\">local</a>"
           "<a id=\"click-redirect\" href=\"/redirect?to=clicked-redirect\">local, redirected outside</a>" +
           run_links() + "<script>" + script + "</script></body></html>";
}

}  // namespace
}  // namespace malvek::e2e

// The server for the shell: every page is the one above (its script set by ?kind=), and
// /redirect?to=X answers 302 to the outside address's /X.
MALVEK_CHILD_MODE(gesture_page_server) {
    return malvek::e2e::serve_pages(args, [](const std::string& line) {
        const std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
        if (target.starts_with("/redirect?to="))
            return "HTTP/1.1 302 Found\r\nLocation: " + malvek::e2e::outside() + "/" + target.substr(13) +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        return malvek::e2e::http_ok("text/html; charset=utf-8", malvek::e2e::page_for(target));
    });
}

namespace malvek::e2e {
namespace {

// An outside server on another loopback port (outside by the rule: not the server's port),
// which records the request line of every request it gets. A connection that sends nothing is
// no request: WebKit opens one to a clicked link's host while it asks the shell about the
// navigation (a preconnect), and the page's own images or scripts could reach any host anyway.
class OutsideStandIn {
public:
    OutsideStandIn() : state_(std::make_shared<State>()) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener_, 16) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([listener = listener_, state = state_] {
            for (int peer; (peer = ::accept(listener, nullptr, nullptr)) >= 0;) {
                {
                    std::lock_guard held(state->lock);
                    state->peers.push_back(peer);
                }
                // Each connection on its own, so that one held open delays no other.
                std::thread([peer, state] {
                    std::string head;
                    char buffer[2048];
                    for (ssize_t n; head.find("\r\n") == std::string::npos && (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;)
                        head.append(buffer, std::size_t(n));
                    std::lock_guard held(state->lock);
                    if (!head.empty()) state->requests.push_back(head.substr(0, head.find('\r')));
                }).detach();
            }
        });
    }
    ~OutsideStandIn() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        std::lock_guard held(state_->lock);
        for (int peer : state_->peers) ::shutdown(peer, SHUT_RDWR);  // their threads end; the fds stay open until exit
    }
    bool ok() const { return ok_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> requests() const {
        std::lock_guard held(state_->lock);
        return state_->requests;
    }

private:
    struct State {
        std::mutex lock;
        std::vector<int> peers;
        std::vector<std::string> requests;
    };
    std::shared_ptr<State> state_;
    int listener_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
};

TEST(NavigationGestures, OutsideAddressesOpenTheBrowserOnlyFromThePersonsClickAndNoRefusedOneLeavesTheMachine) {
    testing::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    OutsideStandIn outside_server;
    ASSERT_TRUE(outside_server.ok());
    const std::string out = outside_server.base();
    const fs::path work = session.dir() / "work";
    const fs::path install = work / "install";
    make_child_server_install(install, "gesture_page_server");
    const fs::path requests_log = work / "requests.txt";
    const fs::path browser_record = work / "browser.txt";
    install_recording_browser(browser_record);
    auto served = [&](const std::string& target) {
        auto lines = read_lines(requests_log);
        return std::count(lines.begin(), lines.end(), "GET " + target + " HTTP/1.1") > 0;
    };
    auto recorded = [&](const std::string& url) {
        auto lines = read_lines(browser_record);
        return std::find(lines.begin(), lines.end(), url) != lines.end();
    };

    ShellProcess shell(install / "malvek", {},
                       {{"MALVEK_PAGE_SERVER_LOG", requests_log.string()}, {"MALVEK_OUTSIDE", out}}, work);
    std::vector<unsigned long> windows;
    ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows("МАЛВЕК")).empty(); }, 30s)) << shell.stderr_text();
    const unsigned long window = windows[0];
    const fs::path data_dir = fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop";
    const std::string base = "http://127.0.0.1:" + read_file(data_dir / "server.port");
    ASSERT_TRUE(wait_until([&] { return served("/"); }, 30s));

    const fs::path spots_file = work / "spots.json";
    ShellProcess probe(test_executable(),
                       {"--child", "probe_page", base + "/", R"(return JSON.stringify(Object.fromEntries(
                            [...document.querySelectorAll('[id]')].map(e => { const r = e.getBoundingClientRect();
                            return [e.id, [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]]; }))))",
                        spots_file.string()},
                       {{"MALVEK_OUTSIDE", out}}, work / "probe");
    ASSERT_EQ(probe.wait_exit(60s).value_or(-1), 0) << probe.stderr_text();
    auto spots = nlohmann::json::parse(read_file(spots_file), nullptr, false);
    ASSERT_TRUE(spots.is_object()) << read_file(spots_file);
    ASSERT_TRUE(wait_until([&] { return visible_windows("probe").empty(); }, 10s));

    enum class Outcome { stays, opens_browser, refused };
    struct Case {
        std::string kind;          // the element clicked, or the script-made kind its page runs
        std::string outside_path;  // where on the outside server it leads
        bool gesture;
        Outcome expected;
    };
    std::vector<Case> cases = {
        {"click-outside", "clicked", true, Outcome::opens_browser},
        {"click-blank-outside", "clicked-blank", true, Outcome::opens_browser},
        {"click-open", "clicked-open", true, Outcome::opens_browser},
        {"click-local", "", true, Outcome::stays},
        {"click-redirect", "clicked-redirect", true, Outcome::refused},
    };
    for (const char* kind : script_kinds) cases.push_back({kind, kind, false, Outcome::refused});

    auto click = [&](const std::string& id) {
        ASSERT_TRUE(spots.contains(id)) << id;
        ASSERT_TRUE(click_in_window(window, spots[id][0], spots[id][1])) << id;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        if (c.gesture) {
            ASSERT_NO_FATAL_FAILURE(click(c.kind));
        } else {
            // A click on the server's own address loads the page; its script acts later, with no
            // gesture of the person's, and then reports from the page that should still be there.
            ASSERT_NO_FATAL_FAILURE(click("run-" + c.kind));
            EXPECT_TRUE(wait_until([&] { return served("/done?kind=" + c.kind); }, 20s))
                << "the page went away, or its script never ran";
        }
        switch (c.expected) {
        case Outcome::opens_browser:
            EXPECT_TRUE(wait_until([&] { return recorded(out + "/" + c.outside_path); }, 15s)) << "the browser did not open";
            break;
        case Outcome::stays:
            EXPECT_TRUE(wait_until([&] { return served("/local"); }, 15s)) << "the server's page did not open";
            break;
        case Outcome::refused:
            if (c.gesture) EXPECT_TRUE(wait_until([&] { return served("/redirect?to=" + c.outside_path); }, 15s));
            break;
        }
    }
    // Refused ones reached neither the browser nor, like every other case, the outside server.
    for (const auto& c : cases)
        if (c.expected == Outcome::refused) EXPECT_FALSE(recorded(out + "/" + c.outside_path)) << c.kind;
    for (const auto& line : outside_server.requests()) ADD_FAILURE() << "the outside server got a request: " << line;
    EXPECT_EQ(visible_windows("МАЛВЕК").size(), 1u);

    ASSERT_TRUE(request_window_close(window));
    auto status = shell.wait_exit(30s);
    ASSERT_TRUE(status);
}

}  // namespace
}  // namespace malvek::e2e
