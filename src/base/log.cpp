/*
 * Holds one process-wide sink pointer, atomic so that installing it and writing through it may
 * happen on different threads.
 */
#include "base/log.hpp"

#include <atomic>

namespace malvek {
namespace {

std::atomic<LogSink> installed_sink{nullptr};

}  // namespace

void install_log_sink(LogSink sink) { installed_sink.store(sink); }

void copy_to_log(std::string_view lines) {
    // Loaded once, so the pointer tested is the one called.
    if (LogSink sink = installed_sink.load()) sink(lines);
}

}  // namespace malvek
