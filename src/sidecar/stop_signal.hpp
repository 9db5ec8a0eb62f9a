#pragma once
// The stop signal: raised once when the server is being stopped, and waited for by whoever must
// end with it (the tray poller, the readiness wait).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace malvek {

class StopSignal {
public:
    // Raises the signal and wakes every waiter; later calls change nothing. Any thread.
    void raise();
    bool is_raised() const;
    // True as soon as the signal is raised; false when `timeout` passed without it. A timeout too
    // long for the clock means waiting until it is raised.
    bool wait(std::chrono::nanoseconds timeout) const;

    // Waits like wait(), and also ends (false) as soon as `woken()` holds; it is asked at the start
    // and after each poke().
    bool wait_until(std::chrono::nanoseconds timeout, const std::function<bool()>& woken) const;

    // Wakes the waiters without raising the signal, so that they look at their `woken` again.
    void poke() const;

private:
    std::unique_lock<std::mutex> lock() const;

    // "stop_lock", announced through stop_cv_.
    mutable std::mutex stop_lock_;
    mutable std::condition_variable stop_cv_;
    bool raised_ = false;
};

}  // namespace malvek
