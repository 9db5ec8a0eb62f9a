// A wake-up of the stop signal that brought no stop must not end wait_for_stop early.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sidecar/sidecar_launch.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;

TEST(StopSignalWakeUps, AWakeUpWithoutAStopKeepsWaitingForTheRest) {
    testing::TempDir dir("spurious-wake");
    testing::ScopedEnv mode("MALVEK_STANDIN_MODE", "never-ready");
    auto layout = testing::make_layout(dir.path());
    auto controller = SidecarController::spawn(layout.interpreter, layout.app_dir, layout.data_dir,
                                               layout.port_file, "0.2.1", std::nullopt);
    std::atomic<bool> done{false};
    bool result = true;
    auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        result = controller->wait_for_stop(600ms);
        done = true;
    });
    for (int i = 0; i < 10 && !done; ++i) {
        std::this_thread::sleep_for(30ms);
        SidecarLaunch::wake_without_stop(*controller);
    }
    EXPECT_FALSE(done) << "a wake-up without a stop ended the wait";
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
}

}  // namespace
}  // namespace malvek
