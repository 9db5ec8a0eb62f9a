/*
 * Looks for each newline and hands the line to the sink: straight from the input when it lies
 * whole in one feed, through `held_` when it is spread over several. `held_`, `beyond_` and
 * `last_beyond_` describe the line under way and are reset together, while `stopped_` stays set.
 * finish() belongs after the last feed().
 */
#include "sidecar/line_splitter.hpp"

#include <algorithm>
#include <cstring>

namespace malvek {

namespace {

// Past the limit, the held start keeps this many bytes more: a cut character's continuation bytes.
constexpr std::size_t held_margin = 4;

}  // namespace

bool LineSplitter::deliver(std::string_view line, std::size_t counted_beyond, bool ended_by_newline) {
    if (ended_by_newline) {
        // The "\r" may lie past the held bytes, where only the count and `last_beyond_` know of
        // it, so it is uncounted rather than removed.
        if (counted_beyond > 0 && last_beyond_ == '\r') --counted_beyond;
        else if (counted_beyond == 0 && line.ends_with('\r')) line.remove_suffix(1);
    }
    std::size_t keep = line.size();
    if (counted_beyond > 0 || line.size() > max_line_) keep = cut_point(line, max_line_);
    if (!sink_(line.substr(0, keep), line.size() - keep + counted_beyond)) stopped_ = true;
    return !stopped_;
}

void LineSplitter::hold(std::string_view piece) {
    // With a limit of 10, `held_` stops at 14 bytes: a first piece of 20 leaves 14 held and
    // `beyond_` at 6.
    const std::size_t room = max_line_ + held_margin - std::min(held_.size(), max_line_ + held_margin);
    const std::size_t taken = std::min(room, piece.size());
    held_.append(piece.substr(0, taken));
    if (taken < piece.size()) {
        beyond_ += piece.size() - taken;
        last_beyond_ = piece.back();
    }
}

bool LineSplitter::deliver_held(bool ended_by_newline) {
    deliver(held_, beyond_, ended_by_newline);
    held_.clear();
    beyond_ = 0;
    last_beyond_ = 0;
    return !stopped_;
}

bool LineSplitter::feed(std::string_view bytes) {
    while (!stopped_ && !bytes.empty()) {
        const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
        if (!newline) {
            hold(bytes);
            break;
        }
        const std::size_t end = std::size_t(static_cast<const char*>(newline) - bytes.data());
        if (held_.empty() && beyond_ == 0) {
            deliver(bytes.substr(0, end), 0, true);  // the usual case: the line whole in this read
        } else {
            // The piece may be empty: with "abc\r" held, a read that starts with "\n" delivers
            // "abc".
            hold(bytes.substr(0, end));
            deliver_held(true);
        }
        bytes.remove_prefix(end + 1);
    }
    return !stopped_;
}

bool LineSplitter::finish() {
    if (stopped_ || (held_.empty() && beyond_ == 0)) return !stopped_;
    return deliver_held(false);
}

}  // namespace malvek
