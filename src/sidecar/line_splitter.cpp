#include "sidecar/line_splitter.hpp"

namespace malvek {

bool LineSplitter::deliver(std::string_view line, bool ended_by_newline) {
    if (ended_by_newline && line.ends_with('\r')) line.remove_suffix(1);
    if (!sink_(line)) stopped_ = true;
    return !stopped_;
}

bool LineSplitter::feed(std::string_view bytes) {
    while (!stopped_ && !bytes.empty()) {
        std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(bytes);
            break;
        }
        if (partial_.empty()) {
            deliver(bytes.substr(0, end), true);
        } else {
            partial_.append(bytes.substr(0, end));
            std::string line = std::move(partial_);
            partial_.clear();
            deliver(line, true);
        }
        bytes.remove_prefix(end + 1);
    }
    return !stopped_;
}

bool LineSplitter::finish() {
    if (stopped_ || partial_.empty()) return !stopped_;
    std::string line = std::move(partial_);
    partial_.clear();
    return deliver(line, false);
}

}  // namespace malvek
