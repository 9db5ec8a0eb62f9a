// A wake-up of the stop signal that brought no stop must not end wait_for_stop early.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sidecar/stop_signal.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;

TEST(StopSignalWakeUps, AWakeUpWithoutAStopKeepsWaitingForTheRest) {
    StopSignal signal;
    std::atomic<bool> done{false};
    bool result = true;
    auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        result = signal.wait(600ms);
        done = true;
    });
    for (int i = 0; i < 10 && !done; ++i) {
        std::this_thread::sleep_for(30ms);
        signal.poke();
    }
    EXPECT_FALSE(done) << "a wake-up without a stop ended the wait";
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
}

}  // namespace
}  // namespace malvek
