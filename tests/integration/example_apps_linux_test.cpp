// The example apps (examples/laravel on Debian's Laravel, examples/plain-php on PHP's built-in
// server), each run as the shell runs it from a read-only copy of its folder, with a launch
// secret in the environment: who is admitted, the form that writes through the app into the data
// folder, the status record and the request log, and an app folder that nothing writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/app_folder.hpp"
#include "support/raw_http.hpp"
#include "support/standin.hpp"
#include "tray/tray_status.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RawResponse;
using testing::read_text;

// Runs each example app as a forked child process and talks to it over raw HTTP on the port it
// writes to a file. The fixture first makes the app copy and lists its contents; a test then
// starts the server, waits for its port and only after that sends requests. The data folder and
// the output log lie beside the app copy, so a change in the listing afterwards means that the app
// folder itself was touched. The server is a local of the test body, so its process group is
// killed before the fixture compares the listings.
const std::string kToken = "K7f2-launch_secret-Qx9";

// An example app's server as the shell starts it, in a process group of its own so that the
// whole tree (the serve command, the web server and its workers) goes at the end.
class ExampleServer {
public:
    ExampleServer(const fs::path& app, const fs::path& data, const std::optional<std::string>& token)
        : app_(app), data_(data) {
        fs::create_directories(data_);
        // These strings are built before the fork, so the child already has them. The log goes
        // beside the data folder, not in it: for "data" it is "data-output.log".
        const std::string interpreter = (app / "php" / "php").string(), port_file = (data / "server.port").string(),
                          log = (data.parent_path() / (data.filename().string() + "-output.log")).string();
        log_ = log;
        pid_ = ::fork();
        // Parent and child both set the process group, so it exists whichever of them runs first
        // and the destructor can signal it.
        if (pid_ == 0) {
            ::setpgid(0, 0);
            // Both streams share one open file and so one write position, which keeps them from
            // overwriting each other.
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            // "artisan" below is a relative path, so the app folder must be the working directory.
            // _exit ends the child without running the exit handlers or flushing the buffers it
            // inherited from the test process.
            if (::chdir(app.c_str()) != 0) _exit(126);
            ::setenv("MALVEK_DATA_DIR", data.c_str(), 1);
            // With no token the variable is removed, since one inherited from the test's own
            // environment would otherwise turn the secret on.
            if (token) ::setenv("MALVEK_LAUNCH_TOKEN", token->c_str(), 1);
            else ::unsetenv("MALVEK_LAUNCH_TOKEN");
            ::execl(interpreter.c_str(), interpreter.c_str(), "artisan", "app:serve-local-api", "--port-file",
                    port_file.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. No port file appears then, and wait_for_port runs to
            // its limit.
            _exit(127);
        }
        ::setpgid(pid_, pid_);
    }
    // The negative pid signals the whole group; waitpid then reaps the direct child.
    ~ExampleServer() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and wait for the same process group a second time.
    ExampleServer(const ExampleServer&) = delete;
    ExampleServer& operator=(const ExampleServer&) = delete;

    // Polls every 10 ms and takes an empty file as not ready yet. Gives nullopt at the limit; a
    // child that died early is not noticed sooner, so callers print output() on failure.
    std::optional<std::uint16_t> wait_for_port(std::chrono::milliseconds limit = 30s) const {
        for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(10ms))
            if (auto text = read_text(data_ / "server.port"); text && !text->empty())
                return std::uint16_t(std::stoul(*text));
        return std::nullopt;
    }
    std::string output() const { return read_text(log_).value_or(""); }

private:
    fs::path app_, data_, log_;
    pid_t pid_ = -1;
};

// A header given with an empty value is left out by send(), which also suppresses the default
// Host.
struct Request {
    std::string method = "GET", path = "/";
    std::map<std::string, std::string> headers;  // Host defaults to the server's own address
    std::string body;
};

class ExampleApp : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        testing::make_read_only_copy(fs::path(MALVEK_SOURCE_DIR) / "examples" / GetParam(), app);
        // Listed after the copy is complete, so that later differences come from the server's run.
        listing_before = testing::folder_listing(app);
    }
    void TearDown() override {
        EXPECT_EQ(testing::folder_listing(app), listing_before) << "the app folder was written";
        // Entries of a read-only folder can't be deleted, so write permission returns before the
        // scratch folder goes.
        testing::make_writable(app);
    }

    std::optional<RawResponse> send(std::uint16_t port, const Request& request) const {
        std::string text = request.method + " " + request.path + " HTTP/1.1\r\n";
        auto headers = request.headers;
        // try_emplace keeps a Host that the test supplied, which is how the foreign Host cases get
        // through. Content-Length and Connection below are assigned and override the caller's.
        headers.try_emplace("Host", "127.0.0.1:" + std::to_string(port));
        if (!request.body.empty()) {
            headers.try_emplace("Content-Type", "application/x-www-form-urlencoded");
            // Counted in bytes: "text=x" gives 6.
            headers["Content-Length"] = std::to_string(request.body.size());
        }
        headers["Connection"] = "close";
        for (const auto& [name, value] : headers)
            if (!value.empty()) text += name + ": " + value + "\r\n";
        return testing::raw_exchange(port, text + "\r\n" + request.body);
    }

    // Must stay declared before app, whose initialiser uses its path.
    testing::TempDir scratch{"example-" + GetParam()};
    fs::path app = scratch.path() / "app";
    std::string listing_before;
};

TEST_P(ExampleApp, AdmitsOnlyRequestsWithTheLaunchCookieTheirOwnHostAndNoForeignOrigin) {
    ExampleServer server(app, scratch.path() / "data", kToken);
    const auto port = server.wait_for_port();
    ASSERT_TRUE(port) << server.output();
    const std::string cookie = "malvek_launch=" + kToken;

    struct Case {
        const char* what;
        Request request;
        int status;
    };
    // All cases run against one server. The wrong secret is the right one plus "x", so comparing
    // only a prefix would show up here. The last case expects 200: a foreign Origin is refused on
    // the POSTs but not on a GET.
    const std::vector<Case> cases = {
        {"no cookie", {"GET", "/", {}}, 403},
        {"no cookie, status record", {"GET", "/api/tray-status", {}}, 403},
        {"a wrong secret", {"GET", "/", {{"Cookie", "malvek_launch=" + kToken + "x"}}}, 403},
        {"the secret under another name", {"GET", "/", {{"Cookie", "launch=" + kToken}}}, 403},
        {"an empty secret", {"GET", "/", {{"Cookie", "malvek_launch="}}}, 403},
        {"the right secret", {"GET", "/", {{"Cookie", cookie}}}, 200},
        {"the right secret among other cookies", {"GET", "/api/tray-status", {{"Cookie", "a=1; " + cookie + "; b=2"}}}, 200},
        {"a foreign Host", {"GET", "/", {{"Cookie", cookie}, {"Host", "evil.example:" + std::to_string(*port)}}}, 403},
        {"localhost as Host", {"GET", "/", {{"Cookie", cookie}, {"Host", "localhost:" + std::to_string(*port)}}}, 403},
        {"the Host without its port", {"GET", "/", {{"Cookie", cookie}, {"Host", "127.0.0.1"}}}, 403},
        {"a POST from a foreign origin",
         {"POST", "/notes", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, "text=x"}, 403},
        {"a POST from the same host on another port",
         {"POST", "/notes", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}, "text=x"}, 403},
        {"a GET from a foreign origin", {"GET", "/", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto response = send(*port, c.request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status) << response->body.substr(0, 400);
        // The text shows that the refusal is the app's own page and not some other 403.
        if (c.status == 403) EXPECT_NE(response->body.find("Откройте приложение из окна МАЛВЕК"), std::string::npos);
    }
}

TEST_P(ExampleApp, WithoutALaunchSecretEveryRequestFromItsOwnHostIsAdmitted) {
    ExampleServer server(app, scratch.path() / "data", std::nullopt);
    const auto port = server.wait_for_port();
    ASSERT_TRUE(port) << server.output();
    auto page = send(*port, {"GET", "/", {}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The Host check holds even when no secret is set.
    auto rebound = send(*port, {"GET", "/", {{"Host", "evil.example"}}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
}

// The cookies that a response sets, as "name=value" for a Cookie header.
std::string cookies_set_by(const RawResponse& response) {
    // Each cookie is preceded by "; " so that the result can be appended to an existing Cookie
    // value: "Set-Cookie: a=1; path=/" adds "; a=1".
    std::string cookies;
    static const std::regex set_cookie("\r\nSet-Cookie: ([^;\r]+)", std::regex::icase);
    for (std::sregex_iterator it(response.head.begin(), response.head.end(), set_cookie), end; it != end; ++it)
        cookies += "; " + (*it)[1].str();
    return cookies;
}

TEST_P(ExampleApp, TheFormWritesThroughTheAppIntoTheDataFolderAndEveryRequestIsLogged) {
    const fs::path data = scratch.path() / "data";
    ExampleServer server(app, data, kToken);
    const auto port = server.wait_for_port();
    ASSERT_TRUE(port) << server.output();
    const std::string own = "http://127.0.0.1:" + std::to_string(*port);
    std::string cookie = "malvek_launch=" + kToken;

    auto page = send(*port, {"GET", "/", {{"Cookie", cookie}}});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200) << page->body;
    ASSERT_NE(page->body.find("<form method=\"post\" action=\"/notes\">"), std::string::npos) << page->body;
    // The CSRF token belongs to the session, so later requests must carry the session cookie set
    // with this page.
    cookie += cookies_set_by(*page);
    // "+" decodes to a space and %26 to "&"; a bare "&" would end the field.
    std::string form = "text=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82+%26+<b>";  // "Привет & <b>"
    std::smatch csrf;
    // Only a page with a token field takes this branch; the else branch makes sure that a missing
    // token is accepted for plain-php alone.
    if (std::regex_search(page->body, csrf, std::regex("name=\"_token\" value=\"([^\"]+)\""))) {
        // Laravel's CSRF check: the same form without the session's token is refused.
        auto forged = send(*port, {"POST", "/notes", {{"Cookie", cookie}, {"Origin", own}}, form});
        ASSERT_TRUE(forged);
        EXPECT_EQ(forged->status, 419);
        form = "_token=" + csrf[1].str() + "&" + form;
    } else {
        EXPECT_EQ(GetParam(), "plain-php") << "the Laravel page carries no CSRF token";
    }

    auto posted = send(*port, {"POST", "/notes", {{"Cookie", cookie}, {"Origin", own}}, form});
    ASSERT_TRUE(posted);
    EXPECT_TRUE(posted->status == 302 || posted->status == 303) << posted->status << posted->body.substr(0, 400);
    // Back to the page, on this server: "/", or the absolute form that Laravel writes.
    std::string location = posted->header("Location");
    if (location.starts_with(own)) location.erase(0, own.size());
    EXPECT_TRUE(location == "/" || location.empty()) << posted->header("Location");
    auto shown = send(*port, {"GET", "/", {{"Cookie", cookie}}});
    ASSERT_TRUE(shown);
    // The note comes back HTML-escaped, so its <b> is shown as text and not taken as markup.
    EXPECT_NE(shown->body.find("<li>Привет &amp; &lt;b&gt;</li>"), std::string::npos) << shown->body;

    auto status = send(*port, {"GET", "/api/tray-status", {{"Cookie", cookie}}});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    auto record = parse_tray_status(status->body);
    ASSERT_TRUE(record) << status->body;
    EXPECT_FALSE(record->has_problems);

    // One line per request on the server's output, as the shell forwards it.
    auto output = server.output();
    // The newlines on both sides require the whole line to match, so a longer path or another
    // status does not count.
    for (const char* line : {"\nGET / 200\n", "\nGET /api/tray-status 200\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << " missing from:\n" << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\nPOST /notes 30[23]\n"))) << output;

    // What the app keeps, all of it in the data folder, made on this first start.
    std::vector<std::string> kept = {"storage/runtime/server.pid"};
    if (GetParam() == "laravel")
        kept.insert(kept.end(), {"database/app.sqlite", "cache/packages.php", "cache/services.php", "app.key",
                                 "storage/framework/sessions", "storage/framework/views", "storage/logs"});
    else
        kept.push_back("database/notes.sqlite");
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(data / file)) << file;
    if (GetParam() == "laravel") {
        // The app key, made here for this user, is theirs alone to read.
        const auto mode = fs::status(data / "app.key").permissions();
        // Mode 0600 leaves nothing under this mask; 0640 would leave group read and fail.
        EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    }
}

// Test names may hold only letters, digits and underscores, so the hyphen is replaced in the name;
// GetParam() still gives "plain-php", the folder's name.
INSTANTIATE_TEST_SUITE_P(Examples, ExampleApp, ::testing::Values("laravel", "plain-php"),
                         [](const auto& info) { return info.param == "plain-php" ? std::string("plain_php") : info.param; });

}  // namespace
}  // namespace malvek
