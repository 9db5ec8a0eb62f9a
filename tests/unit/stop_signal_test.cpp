// The stop signal, as the tray poller and the readiness wait use it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sidecar/stop_signal.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks raising, poking and waiting, both on one thread and with a second thread blocked in the
// wait. A wait gives true for a stop, and false for a timeout or a condition that holds. Each test
// gets its own fixture and signal, so a raise in one cannot reach the next.
class StopSignalTest : public ::testing::Test {
protected:
    StopSignal signal_;
};

TEST_F(StopSignalTest, IsRaisedOnlyFromTheFirstRaiseOn) {
    EXPECT_FALSE(signal_.is_raised());
    signal_.raise();
    EXPECT_TRUE(signal_.is_raised());
    signal_.raise();
    EXPECT_TRUE(signal_.is_raised());
}

TEST_F(StopSignalTest, WithoutAStopTheWholeTimeoutPasses) {
    auto start = Clock::now();
    EXPECT_FALSE(signal_.wait(150ms));
    EXPECT_GE(Clock::now() - start, 150ms);
    // A limit of zero or less has already passed, so without a stop the answer is false.
    EXPECT_FALSE(signal_.wait(0ns));
    EXPECT_FALSE(signal_.wait(-5s));
}

TEST_F(StopSignalTest, AfterAStopItReturnsTrueAtOnce) {
    signal_.raise();
    auto start = Clock::now();
    EXPECT_TRUE(signal_.wait(std::chrono::hours(1)));
    EXPECT_TRUE(signal_.wait(0ns));
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(StopSignalTest, AStopDuringTheWaitEndsItWithTrue) {
    std::atomic<bool> result{false};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        result = signal_.wait(std::chrono::hours(1));
        returned = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);
    signal_.raise();
    waiter.join();
    EXPECT_TRUE(result);
}

TEST_F(StopSignalTest, AnUnboundedTimeoutStillEndsAtTheStop) {
    std::atomic<bool> result{false};
    // Adding the largest nanosecond count to the current time can overflow, so the wait must not
    // rely on a deadline computed that way.
    std::thread waiter([&] { result = signal_.wait(std::chrono::nanoseconds::max()); });
    std::this_thread::sleep_for(50ms);
    signal_.raise();
    waiter.join();
    EXPECT_TRUE(result);
}

TEST_F(StopSignalTest, APokeEndsAWaitOnlyOnceItsConditionHolds) {
    std::atomic<bool> ready{false};
    std::atomic<bool> returned{false};
    // A plain bool is enough here because it is read only after the join. It starts as true, so
    // the false expected later must come from the wait.
    bool result = true;
    std::thread waiter([&] {
        result = signal_.wait_until(std::chrono::hours(1), [&] { return ready.load(); });
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    signal_.poke();  // nothing to see yet: the wait goes on
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);
    // The condition is set before the poke. In the other order the woken wait could check too
    // early and sleep on, for up to an hour.
    ready = true;
    signal_.poke();
    waiter.join();
    EXPECT_FALSE(result) << "a condition is no stop";
    EXPECT_FALSE(signal_.wait_until(1h, [] { return true; })) << "a condition that holds already ends it at once";
    signal_.raise();
    EXPECT_TRUE(signal_.wait_until(1h, [] { return true; })) << "the stop comes first";
}

}  // namespace
}  // namespace malvek
