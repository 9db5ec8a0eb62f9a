#pragma once
// The last lines the server wrote, kept for the page that says the server has stopped.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace malvek {

class OutputTail {
public:
    explicit OutputTail(std::size_t capacity = 20) : capacity_(capacity) {}
    // Any thread.
    void add(std::string_view line);
    std::vector<std::string> lines() const;

private:
    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::deque<std::string> lines_;
};

}  // namespace malvek
