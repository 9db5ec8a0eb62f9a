/*
 * Keeps the latest lines in a ring under one mutex, so a reader gets an ordered copy and never a
 * half-written line.
 */
#include "sidecar/output_tail.hpp"

#include "sidecar/line_cut.hpp"

namespace malvek {

void OutputTail::add(std::string_view line, std::size_t cut_bytes) {
    const std::size_t keep = cut_point(line, line_limit_);
    std::lock_guard held(lock_);
    if (capacity_ == 0) return;
    std::string* slot;
    if (ring_.size() < capacity_) {
        slot = &ring_.emplace_back();
    } else {
        slot = &ring_[next_];
        next_ = (next_ + 1) % capacity_;
    }
    slot->assign(line.substr(0, keep));  // the slot's storage is reused once the ring is full
    if (keep < line.size() || cut_bytes > 0) append_cut_mark(*slot, line.size() - keep + cut_bytes);
}

std::vector<std::string> OutputTail::lines() const {
    std::lock_guard held(lock_);
    std::vector<std::string> oldest_first;
    oldest_first.reserve(ring_.size());
    // `next_` stays 0 until the ring is full; with 3 full slots and `next_` at 1, this reads slots
    // 1, 2, 0.
    for (std::size_t i = 0; i < ring_.size(); ++i) oldest_first.push_back(ring_[(next_ + i) % ring_.size()]);
    return oldest_first;
}

}  // namespace malvek
