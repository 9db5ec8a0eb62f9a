// What the server's pages may ask of the desktop through the shell's webview: nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

TEST(PagePermissions, TheServersPagesAreDeniedNotificationsAndLocation) {
    testing::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    const fs::path work = session.dir() / "work";
    const fs::path port_file = work / "data" / "server.port";
    fs::create_directories(port_file.parent_path());
    ShellProcess server(MALVEK_STANDIN_SERVER, {"artisan", "app:serve-local-api", "--port-file", port_file.string()},
                        {{"MALVEK_DATA_DIR", (work / "data").string()}}, work / "server");
    // An existing port file may still be empty, so the wait is for content; atoi then reads the
    // leading digits and ignores a line break after them.
    ASSERT_TRUE(wait_until([&] { return !read_file(port_file).empty(); }, 20s)) << server.stderr_text();
    const std::string url = "http://127.0.0.1:" + std::to_string(std::atoi(read_file(port_file).c_str())) + "/";

    const std::string script = R"(
        const notification = await Notification.requestPermission();
        const location = await new Promise(resolve => {
            if (!navigator.geolocation) return resolve('no api');
            navigator.geolocation.getCurrentPosition(() => resolve('granted'),
                error => resolve(error.code === error.PERMISSION_DENIED ? 'denied' : 'error ' + error.code));
        });
        return JSON.stringify({notification, state: Notification.permission, location});
    )";
    const fs::path out = work / "permissions.json";
    ShellProcess probe(test_executable(), {"--child", "probe_page", url, script, out.string()}, {}, work / "probe");
    // The probe ends itself with status 4 after 30 s in its window, so a page that never finishes
    // loading normally shows up below as that status and not as a timeout here.
    auto status = probe.wait_exit(60s);
    ASSERT_TRUE(status);
    ASSERT_EQ(*status, 0) << probe.stderr_text();
    // A script that throws still gives exit status 0, with "error: ..." in the output file.
    // Parsing without exceptions turns such text into a value that is no object, and the next
    // check prints it.
    auto result = nlohmann::json::parse(read_file(out), nullptr, false);
    ASSERT_TRUE(result.is_object()) << read_file(out);
    EXPECT_EQ(result["notification"], "denied");
    EXPECT_EQ(result["state"], "denied");
    // Weaker than the two checks above on purpose of the script's other answers: "no api",
    // "denied" and "error 2" all pass, since none of them gives the page a position.
    EXPECT_NE(result["location"], "granted");
}

}  // namespace
}  // namespace malvek::e2e
