// Downloads the page starts (a data: and a blob: link with "download", a link to the server that
// answers with an attachment) land in the user's download folder under their suggested names,
// never over a file that is there, each with a silent notification that opens the folder when
// clicked; a data: link without "download" saves nothing and leaves the page as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "e2e_support.hpp"
#include "support/child_mode.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// One link per 100-pixel band, top to bottom.
constexpr std::string_view downloads_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>downloads</title>
<style>body { margin: 0; } a { display: block; height: 100px; }</style>
</head><body>
<a id="data" download="report.csv" href="data:text/csv,a%2Cb">data</a>
<a id="blob" download="blob.csv">blob</a>
<a id="export" href="/export">export</a>
<a id="plain" href="data:text/plain,shown">plain data</a>
<script>document.getElementById('blob').href = URL.createObjectURL(new Blob(['hello'], {type: 'text/csv'}));</script>
</body></html>)html";

constexpr std::string_view export_body = "id;name\n1;Ёж\n";

}  // namespace
}  // namespace malvek::e2e

// Keeps the shell's server contract; "/export" answers with an attachment, every other path with
// the page above. Each request line is appended to $MALVEK_PAGE_SERVER_LOG.
MALVEK_CHILD_MODE(downloads_page_server) {
    const std::string page = malvek::e2e::http_ok("text/html; charset=utf-8", malvek::e2e::downloads_page);
    const std::string attachment = malvek::e2e::http_ok(
        "text/csv", malvek::e2e::export_body, "Content-Disposition: attachment; filename=\"export.csv\"\r\n");
    return malvek::e2e::serve_pages(args, [page, attachment](const std::string& line) {
        return line.starts_with("GET /export ") ? attachment : page;
    });
}

namespace malvek::e2e {
namespace {

TEST(PageDownloads, LandInTheDownloadFolderUnderTheirNamesWithANotificationThatOpensIt) {
    testing::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    const fs::path work = session.dir() / "work";
    const fs::path home = session.get("HOME");
    const fs::path config_home = session.get("XDG_CONFIG_HOME");
    const fs::path data_home = session.get("XDG_DATA_HOME");

    // The XDG download folder, with a report already in it.
    const fs::path folder = home / "Загрузки";
    fs::create_directories(folder);
    std::ofstream(config_home / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n";
    std::ofstream(folder / "report.csv") << "old";
    // The folder opener: records the address it is handed.
    const fs::path opened = work / "opened.txt";
    fs::create_directories(data_home / "applications");
    fs::create_directories(work);
    std::ofstream(data_home / "applications" / "malvek-test-files.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording file manager\nExec=" << test_executable().string()
        << " --child record_url " << opened.string() << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
    std::ofstream(config_home / "mimeapps.list") << "[Default Applications]\ninode/directory=malvek-test-files.desktop\n";

    const fs::path install = work / "install";
    make_child_server_install(install, "downloads_page_server");
    const fs::path requests_log = work / "requests.txt";
    auto requested = [&](const std::string& path) {
        auto lines = read_lines(requests_log);
        return std::count(lines.begin(), lines.end(), "GET " + path + " HTTP/1.1");
    };

    const std::string bus_log = (work / "bus.log").string();
    const std::string monitor_pid = run_command("dbus-monitor --session \"interface='org.freedesktop.Notifications',"
                                                "member='Notify'\" >'" + bus_log + "' 2>/dev/null & echo $!")
                                        .output;

    ShellProcess shell(install / "malvek", {}, {{"MALVEK_PAGE_SERVER_LOG", requests_log.string()}}, work);
    std::vector<unsigned long> windows;
    ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows("МАЛВЕК")).empty(); }, 30s)) << shell.stderr_text();
    const unsigned long window = windows[0];
    ASSERT_TRUE(wait_until([&] { return requested("/") >= 1; }, 30s));
    std::this_thread::sleep_for(1s);  // the page's script has made the blob link

    auto click_band = [&](int band) { ASSERT_TRUE(click_in_window(window, 200, band * 100 + 50)); };
    auto saved = [&](const std::string& name) {
        return wait_until([&] { return names_in(folder).count(name) > 0 && !read_file(folder / name).empty(); }, 15s);
    };
    click_band(0);
    EXPECT_TRUE(saved("report (1).csv")) << "folder: " << ::testing::PrintToString(names_in(folder));
    click_band(0);
    EXPECT_TRUE(saved("report (2).csv")) << "folder: " << ::testing::PrintToString(names_in(folder));
    click_band(1);
    EXPECT_TRUE(saved("blob.csv")) << "folder: " << ::testing::PrintToString(names_in(folder));
    click_band(2);
    EXPECT_TRUE(saved("export.csv")) << "folder: " << ::testing::PrintToString(names_in(folder));
    click_band(3);
    std::this_thread::sleep_for(2s);  // a save or a navigation would have happened by now

    EXPECT_EQ(read_file(folder / "report.csv"), "old");
    EXPECT_EQ(read_file(folder / "report (1).csv"), "a,b");
    EXPECT_EQ(read_file(folder / "blob.csv"), "hello");
    EXPECT_EQ(read_file(folder / "export.csv"), export_body);
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"report.csv", "report (1).csv", "report (2).csv", "blob.csv",
                                                        "export.csv"}));
    EXPECT_EQ(requested("/"), 1) << "the page must stay where it is";
    EXPECT_EQ(requested("/export"), 1);

    // One notification per saved file, in order; the one shown last opens the folder when clicked.
    ASSERT_TRUE(wait_until([&] { return read_file(bus_log).find("export.csv") != std::string::npos; }, 10s));
    const std::string bus = read_file(bus_log);
    std::size_t at = 0;
    for (const char* name : {"report (1).csv", "report (2).csv", "blob.csv", "export.csv"}) {
        at = bus.find("string \"Сохранено в «Загрузки»: " + std::string(name) + "\"", at);
        EXPECT_NE(at, std::string::npos) << name << "\n" << bus;
        if (at == std::string::npos) break;
    }
    EXPECT_NE(bus.find("string \"suppress-sound\""), std::string::npos);
    ASSERT_EQ(run_command("dunstctl action 0 2>&1").status, 0);
    EXPECT_TRUE(wait_until([&] { return !read_lines(opened).empty(); }, 10s)) << "the click opened nothing";
    auto lines = read_lines(opened);
    ASSERT_EQ(lines.size(), 1u);
    // The desktop hands a local folder over as its path.
    EXPECT_EQ(fs::path(lines[0]), folder);
    (void)std::system(("kill " + monitor_pid).c_str());

    ASSERT_TRUE(request_window_close(window));
    auto status = shell.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << shell.stderr_text();
}

}  // namespace
}  // namespace malvek::e2e
