// A server that ends by itself: the exit that the watcher reports and the last lines kept of its
// output, as the shell's page shows them — in Russian, without the lines about connections.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "main/readiness.hpp"
#include "main/server_stopped_page.hpp"
#include "platform/text.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(ServerStoppedPage, ShowsTheServersExitAndItsOwnLastLines) {
    testing::TempDir dir("server stopped page");
    const testing::ServerLayout layout = testing::make_layout(dir.path());
    const std::filesystem::path end = dir.path() / "end";
    // As PHP's built-in server writes them: a probe, a status poll, and the page's own request.
    testing::ScopedEnv output("MALVEK_STANDIN_STDERR",
                              R"([Mon Dec 21 21:37:27 2026] 127.0.0.1:51424 Accepted\n)"
                              R"([Mon Dec 21 21:37:27 2026] 127.0.0.1:51424 Closed without sending a request; it was probably just a probe\n)"
                              R"([Mon Dec 21 21:37:27 2026] 127.0.0.1:51424 Closing\n)"
                              R"(PHP Warning:  the database is locked\n)"
                              R"([Mon Dec 21 21:37:28 2026] 127.0.0.1:51430 Accepted\n)"
                              R"([Mon Dec 21 21:37:28 2026] 127.0.0.1:51430 [200]: GET /api/tray-status\n)"
                              R"([Mon Dec 21 21:37:28 2026] 127.0.0.1:51430 Closing\n)"
                              R"([Mon Dec 21 21:37:29 2026] 127.0.0.1:51436 [200]: GET /wiki/start\n)");
    testing::ScopedEnv exit_when("MALVEK_STANDIN_EXIT_WHEN", *platform::path_to_utf8(end));
    auto controller = SidecarController::spawn(
                          ServerPaths{layout.interpreter, layout.app_dir, layout.data_dir, layout.port_file}, "0.2.1",
                          std::nullopt)
                          .value();
    ASSERT_TRUE(wait_until_ready(layout.port_file, 10s));

    std::promise<platform::ServerExit> exited;
    ASSERT_TRUE(controller->watch_for_server_exit([&exited](platform::ServerExit exit) { exited.set_value(exit); }));
    std::ofstream(end) << "now";
    auto reported = exited.get_future();
    ASSERT_EQ(reported.wait_for(10s), std::future_status::ready);
    const platform::ServerExit exit = reported.get();
    EXPECT_EQ(exit.code, 7);
    // The stand-in's last words come just before its exit; the forwarder may still hold them.
    ASSERT_TRUE(wait_for(
        [&] {
            auto lines = controller->recent_output();
            return !lines.empty() && lines.back() == "ending on request";
        },
        5s));

    EXPECT_EQ(controller->recent_output(),
              (std::vector<std::string>{"PHP Warning:  the database is locked",
                                        "[Mon Dec 21 21:37:29 2026] 127.0.0.1:51436 [200]: GET /wiki/start",
                                        "ending on request"}));
    const std::string page = server_stopped_page(exit, controller->recent_output(), "malvek://app/restart");
    EXPECT_NE(page.find("код завершения 7"), std::string::npos) << page;
    EXPECT_EQ(page.find("exit status"), std::string::npos) << page;
    EXPECT_EQ(page.find("Accepted"), std::string::npos) << page;
    controller->stop();
}

}  // namespace
}  // namespace malvek
