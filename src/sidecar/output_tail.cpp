#include "sidecar/output_tail.hpp"

namespace malvek {

void OutputTail::add(std::string_view line) {
    std::lock_guard held(lock_);
    if (capacity_ == 0) return;
    if (lines_.size() == capacity_) lines_.pop_front();
    lines_.emplace_back(line);
}

std::vector<std::string> OutputTail::lines() const {
    std::lock_guard held(lock_);
    return {lines_.begin(), lines_.end()};
}

}  // namespace malvek
