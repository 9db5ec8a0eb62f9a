#pragma once
// A thread of its own that runs handed-over tasks one after the other, so that the one handing
// them over never waits on a slow desktop service (a notification service that never answers,
// a sound server that accepts and stays silent).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace malvek {

class BackgroundWorker {
public:
    // At most `capacity` tasks wait; more are dropped, so a stuck service cannot make the queue
    // grow without end.
    explicit BackgroundWorker(std::size_t capacity = 8);
    // Drops the tasks not yet started and waits for the one running, if any.
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Returns at once; false when the task was dropped.
    bool post(std::function<void()> task);

private:
    void run();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace malvek
