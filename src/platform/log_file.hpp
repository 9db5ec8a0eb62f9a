#pragma once
// The log file: <data directory>/logs/malvek.log, each line with its local time. The previous
// run's file becomes malvek.log.1 at start, and so does a file that grows past 10 MiB.
#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace malvek::platform {

inline constexpr std::uintmax_t log_file_limit = 10 * 1024 * 1024;

// Rotates the last run's file, opens a new one and installs it as the log sink. A failure (a
// read-only disk, a folder that is a file) leaves the shell without a log; a later write failure
// (a full disk) ends the logging, never the shell.
Result<std::filesystem::path> start_log_file(const std::filesystem::path& logs_dir,
                                             std::uintmax_t limit = log_file_limit);

// Uninstalls the sink and closes the file; later lines go to the streams only.
void close_log_file();

}  // namespace malvek::platform
