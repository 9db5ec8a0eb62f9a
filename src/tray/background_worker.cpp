/*
 * Runs tasks in posting order on one thread: post() queues them under the mutex and wakes run(),
 * which calls each with the mutex released, so a slow task doesn't block posting.
 */
#include "tray/background_worker.hpp"

#include <utility>

namespace malvek {

// thread_ is declared last, so the mutex, condition and queue exist before run() uses them.
BackgroundWorker::BackgroundWorker(std::size_t capacity) : capacity_(capacity), thread_([this] { run(); }) {}

BackgroundWorker::~BackgroundWorker() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

bool BackgroundWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // The running task has left the queue: capacity 8 allows eight waiting besides it.
        if (closing_ || tasks_.size() >= capacity_) return false;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void BackgroundWorker::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return closing_ || !tasks_.empty(); });
            if (closing_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace malvek
