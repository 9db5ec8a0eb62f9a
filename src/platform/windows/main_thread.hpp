#pragma once
// Work that other threads hand to the main thread, waiting for its result.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/app.hpp"
#include "base/error.hpp"

namespace malvek::platform::win {

// How long another thread waits for the main thread, which may be busy stopping the server.
inline constexpr std::chrono::seconds main_thread_limit{10};

// Runs `work` (returning Result<>) on the main thread through the application's loop and waits for
// it. Fails at once when the loop has ended (it drops the task, and with it the promise), or after
// `main_thread_limit` when the main thread does not get to it; `work` may still run later then, so
// it must own what it uses.
template <class Work>
Result<> run_on_main_thread(App& app, Work work) {
    auto promise = std::make_shared<std::promise<Result<>>>();
    auto answer = promise->get_future();
    app.post([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
    promise.reset();  // the task holds the only reference: dropping it breaks the promise
    if (answer.wait_for(main_thread_limit) != std::future_status::ready)
        return fail("the main thread did not answer within " + std::to_string(main_thread_limit.count()) + " s");
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fail("the application's event loop has ended");
    }
}

}  // namespace malvek::platform::win
