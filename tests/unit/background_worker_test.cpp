// The worker that takes slow desktop calls off the poller: tasks run in order on its thread,
// posting never waits for them, and a full queue drops.
#include "tray/background_worker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace malvek {
namespace {

TEST(BackgroundWorker, RunsTasksInOrderOffTheCallersThread) {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    {
        BackgroundWorker worker;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(worker.post([&, i] {
                std::lock_guard lock(mutex);
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
                done.notify_all();
            }));
        }
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return ran.size() == 3; });
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// While one task is stuck, posting returns at once, and past the capacity tasks are dropped;
// once it ends, the waiting ones run.
TEST(BackgroundWorker, AStuckTaskFillsTheQueueWithoutBlockingThePoster) {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false;
    int later_runs = 0;
    BackgroundWorker worker(2);
    ASSERT_TRUE(worker.post([&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    }));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    auto later = [&] {
        std::lock_guard lock(mutex);
        ++later_runs;
        changed.notify_all();
    };
    EXPECT_TRUE(worker.post(later));
    EXPECT_TRUE(worker.post(later));
    EXPECT_FALSE(worker.post(later)) << "a third waiting task is past the capacity";
    std::unique_lock lock(mutex);
    release = true;
    changed.notify_all();
    changed.wait(lock, [&] { return later_runs == 2; });
}

}  // namespace
}  // namespace malvek
