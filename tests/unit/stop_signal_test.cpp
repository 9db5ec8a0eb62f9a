// The controller's stop signal, as the tray poller uses it: wait_for_stop and is_stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sidecar/sidecar_controller.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StopSignal : public ::testing::Test {
protected:
    void SetUp() override {
        layout_ = testing::make_layout(dir_.path());
        controller_ = SidecarController::spawn(layout_.interpreter, layout_.app_dir, layout_.data_dir,
                                               layout_.port_file, "0.2.1", std::nullopt);
    }

    testing::TempDir dir_{"stop-signal"};
    testing::ScopedEnv mode_{"MALVEK_STANDIN_MODE", "never-ready"};
    testing::ServerLayout layout_;
    std::shared_ptr<SidecarController> controller_;
};

TEST_F(StopSignal, IsStoppingOnlyFromTheFirstStopOn) {
    EXPECT_FALSE(controller_->is_stopping());
    controller_->stop();
    EXPECT_TRUE(controller_->is_stopping());
    controller_->stop();
    EXPECT_TRUE(controller_->is_stopping());
}

TEST_F(StopSignal, WithoutAStopTheWholeTimeoutPasses) {
    auto start = Clock::now();
    EXPECT_FALSE(controller_->wait_for_stop(150ms));
    EXPECT_GE(Clock::now() - start, 150ms);
    EXPECT_FALSE(controller_->wait_for_stop(0ns));
    EXPECT_FALSE(controller_->wait_for_stop(-5s));
}

TEST_F(StopSignal, AfterAStopItReturnsTrueAtOnce) {
    controller_->stop();
    auto start = Clock::now();
    EXPECT_TRUE(controller_->wait_for_stop(std::chrono::hours(1)));
    EXPECT_TRUE(controller_->wait_for_stop(0ns));
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(StopSignal, AStopDuringTheWaitEndsItWithTrue) {
    std::atomic<bool> result{false};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        result = controller_->wait_for_stop(std::chrono::hours(1));
        returned = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);
    controller_->stop();
    waiter.join();
    EXPECT_TRUE(result);
}

TEST_F(StopSignal, AnUnboundedTimeoutStillEndsAtTheStop) {
    std::atomic<bool> result{false};
    std::thread waiter([&] { result = controller_->wait_for_stop(std::chrono::nanoseconds::max()); });
    std::this_thread::sleep_for(50ms);
    controller_->stop();
    waiter.join();
    EXPECT_TRUE(result);
}

}  // namespace
}  // namespace malvek
