/*
 * A flag that only ever goes from false to true, guarded by a mutex and announced through a
 * condition variable. Both waits share one loop, which checks the flag before `woken`, so a raised
 * signal wins over a poke.
 */
#include "sidecar/stop_signal.hpp"

#include <system_error>

#include "base/error.hpp"

namespace malvek {

std::unique_lock<std::mutex> StopSignal::lock() const {
    try {
        return std::unique_lock(stop_lock_);
    } catch (const std::system_error& e) {
        fatal("stop_lock poisoned", e.what());
    }
}

void StopSignal::raise() {
    auto held = lock();
    raised_ = true;
    stop_cv_.notify_all();
}

bool StopSignal::is_raised() const {
    auto held = lock();
    return raised_;
}

bool StopSignal::wait(std::chrono::nanoseconds timeout) const { return wait_until(timeout, nullptr); }

bool StopSignal::wait_until(std::chrono::nanoseconds timeout, const std::function<bool()>& woken) const {
    using Clock = std::chrono::steady_clock;
    auto held = lock();
    if (raised_) return true;
    // Runs with the lock held, so `woken` must not call back into this signal.
    if (woken && woken()) return false;
    const auto started = Clock::now();
    // Compares with the room left on the clock, because adding a huge timeout to `started` would
    // overflow.
    const bool unbounded = timeout > Clock::time_point::max() - started;
    try {
        while (!raised_) {
            if (unbounded) {
                stop_cv_.wait(held);
            } else {
                auto elapsed = Clock::now() - started;
                if (elapsed >= timeout) break;
                // A wake-up without the signal goes back to waiting for the time that remains.
                stop_cv_.wait_for(held, timeout - elapsed);
            }
            if (!raised_ && woken && woken()) return false;
        }
    } catch (const std::system_error& e) {
        fatal("stop_cv wait failed", e.what());
    }
    return raised_;
}

void StopSignal::poke() const {
    // Taking the lock keeps a poke from falling between a waiter's check and its sleep.
    auto held = lock();
    stop_cv_.notify_all();
}

}  // namespace malvek
