// A server that ends by itself ends whole: by the time anyone hears of its end (the shell's
// stopped page, the tray), nothing it started still runs and nothing answers on its port.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "main/readiness.hpp"
#include "platform/socket.hpp"
#include "platform/text.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

struct WhatWasLeft {
    std::string exit;
    std::vector<std::uint32_t> running;
    bool port_answers = true;
};

TEST(ServerEndingByItself, TakesItsWholeTreeWithItBeforeItsEndIsTold) {
    TempDir dir("server exit");
    auto layout = testing::make_layout(dir.path());
    auto pids_file = dir.path() / "pids";
    auto exit_trigger = dir.path() / "exit now";
    ScopedEnv pids("MALVEK_STANDIN_PIDS", *platform::path_to_utf8(pids_file));
    ScopedEnv mode("MALVEK_STANDIN_MODE", "children:8");
    ScopedEnv exit_when("MALVEK_STANDIN_EXIT_WHEN", *platform::path_to_utf8(exit_trigger));
#ifdef _WIN32
    const std::size_t tree_size = 9;
#else
    // Workers that answer on the server's own socket, as a PHP web server's do.
    ScopedEnv workers("MALVEK_STANDIN_WORKERS", "4");
    const std::size_t tree_size = 13;
#endif
    auto controller = SidecarController::spawn(
                          ServerPaths{layout.interpreter, layout.app_dir, layout.data_dir, layout.port_file}, "0.2.1",
                          std::nullopt)
                          .value();
    auto port = wait_until_ready(layout.port_file, 10s);
    ASSERT_TRUE(port);
    auto tree = testing::wait_for_pids(pids_file, tree_size);
    ASSERT_EQ(tree.size(), tree_size);

    // What is still there at the instant the end is told, looked at from the watcher's thread.
    std::promise<WhatWasLeft> told;
    ASSERT_TRUE(controller->watch_for_server_exit([&](platform::ServerExit exit) {
        WhatWasLeft left{server_exit_text(exit), {}, platform::probe_loopback_port(*port, 1s)};
        for (auto pid : tree)
            if (testing::process_running(pid)) left.running.push_back(pid);
        told.set_value(std::move(left));
    }));
    std::ofstream(exit_trigger) << "now\n";

    auto future = told.get_future();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready) << "the end was not told within 2 s";
    WhatWasLeft left = future.get();
    EXPECT_EQ(left.exit, "exit status 7");
    EXPECT_EQ(left.running, std::vector<std::uint32_t>{}) << "of the server's tree of " << tree_size;
    EXPECT_FALSE(left.port_answers) << "something still accepts on the server's port";
    EXPECT_FALSE(controller->is_stopping()) << "the shell goes on; only a stop is the shell's own end";

    controller->stop();
    for (auto pid : tree) testing::kill_process(pid);  // only for a failure above
}

}  // namespace
}  // namespace malvek
