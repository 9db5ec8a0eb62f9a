// The controller with the real PHP server that ships beside the Linux shell: it becomes ready
// through the probe connection, and a stop ends it with the children it started.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/readiness.hpp"
#include "platform/http.hpp"
#include "platform/text.hpp"
#include "sidecar/launch_token.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;

// Takes the demo server from the source tree through one whole life: launch, readiness, a page
// fetched with the launch cookie, two children spawned over HTTP, then the stop. The pids gathered
// while it runs are the evidence afterwards, so they have to be collected and seen alive before
// the stop; otherwise a process that never ran would pass as ended.
const std::filesystem::path demo_app = std::filesystem::path(MALVEK_SOURCE_DIR) / "demo" / "app";

// Gives 0 for a failed request or a status other than 200, which the test's `pid != 0` check turns
// into a failure; a 200 whose body is not JSON or lacks a pid throws instead.
std::uint32_t spawn_child(std::uint16_t port, bool detach, const std::string& cookie) {
    auto response = platform::http_get(
        "http://127.0.0.1:" + std::to_string(port) + "/api/demo/spawn" + (detach ? "?detach=1" : ""), 5s, cookie);
    if (!response || response->status != 200) return 0;
    return nlohmann::json::parse(response->body).at("pid").get<std::uint32_t>();
}

TEST(PhpServerSupervision, BecomesReadyAndStopEndsItsWholeTree) {
    if (!std::filesystem::exists(demo_app / "artisan")) GTEST_SKIP() << "no demo server in this tree";
    testing::TempDir dir("php server data");
    // The space in the folder's name puts the launch to work on paths that contain one.
    auto data_dir = dir.path() / "data dir";
    std::filesystem::create_directories(data_dir);
    auto port_file = data_dir / "server.port";
    auto pid_file = data_dir / "storage" / "runtime" / "server.pid";
    auto controller =
        SidecarController::spawn(ServerPaths{demo_app / "php" / "php", demo_app, data_dir, port_file}, "0.2.1", std::nullopt).value();
    auto port = wait_until_ready(port_file, 30s);
    ASSERT_TRUE(port);

    // The probe connection sent nothing; the single-threaded server must still answer.
    const std::string cookie = launch_cookie(controller->launch_token());
    auto page = platform::http_get("http://127.0.0.1:" + std::to_string(*port) + "/", 5s, cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(std::filesystem::exists(pid_file));

    std::vector<std::uint32_t> tree{*controller->server_pid_for_testing(), spawn_child(*port, false, cookie),
                                    spawn_child(*port, true, cookie)};
    for (auto pid : tree) ASSERT_TRUE(pid != 0 && testing::process_running(pid)) << pid;

    controller->stop();
    for (auto pid : tree) EXPECT_FALSE(testing::process_running(pid)) << pid;
    EXPECT_FALSE(std::filesystem::exists(port_file));
    EXPECT_FALSE(std::filesystem::exists(pid_file));
}

}  // namespace
}  // namespace malvek
#endif
