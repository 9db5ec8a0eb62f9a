#pragma once
// The last lines the server wrote, kept for the page that says the server has stopped. Each copy is
// bounded: a longer line keeps its start and the mark of how much was left out.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace malvek {

class OutputTail {
public:
    static constexpr std::size_t default_line_limit = 4 * 1024;

    explicit OutputTail(std::size_t capacity = 20, std::size_t line_limit = default_line_limit)
        : capacity_(capacity), line_limit_(line_limit) {}
    // Any thread. `cut_bytes`: how many bytes the line had already lost on its way here.
    void add(std::string_view line, std::size_t cut_bytes = 0);
    // Oldest first.
    std::vector<std::string> lines() const;
    std::size_t capacity() const { return capacity_; }

private:
    const std::size_t capacity_;
    const std::size_t line_limit_;
    mutable std::mutex lock_;
    std::vector<std::string> ring_;  // grows to `capacity_`, then the oldest is overwritten
    std::size_t next_ = 0;           // where the next line goes once the ring is full
};

}  // namespace malvek
