// The look at a file from the event loop on Windows: a worker waits on the folder's change
// notifications (or the interval) and hands each wake to the main thread, where the look runs.
#include "platform/loop_file_watch.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include "platform/file_watch.hpp"

namespace malvek::platform {
namespace {

struct Look {
    std::function<bool()> look;
    std::atomic<bool> done{false};
    std::atomic<bool> queued{false};  // one wake waits on the loop at most
};

void hand_to_loop(App& app, const std::shared_ptr<Look>& state) {
    if (state->queued.exchange(true)) return;
    app.post([state] {
        state->queued = false;
        if (!state->done && !state->look()) state->done = true;
    });
}

}  // namespace

void look_at_file_from_loop(App& app, const std::filesystem::path& file, std::chrono::milliseconds interval,
                            std::function<bool()> look) {
    auto state = std::make_shared<Look>();
    state->look = std::move(look);
    hand_to_loop(app, state);
    std::thread([&app, state, watch = watch_file(file), interval] {
        while (!state->done) {
            if (watch) watch->wait_for_change(interval);
            else std::this_thread::sleep_for(interval);
            hand_to_loop(app, state);
        }
    }).detach();
}

}  // namespace malvek::platform
