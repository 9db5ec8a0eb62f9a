/*
 * Writes one last line to the log sink and to standard error, then ends the process without
 * running destructors or atexit handlers.
 */
#include "base/error.hpp"

#include "base/log.hpp"

#include <cstdio>
#include <cstdlib>

namespace malvek {

void fatal(std::string_view message, std::string_view cause) {
    std::string line(message);
    if (!cause.empty()) {
        line += ": ";
        line += cause;
    }
    line += '\n';
    copy_to_log(line);
    std::fwrite(line.data(), 1, line.size(), stderr);
    // _Exit does not promise to flush stdio buffers.
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace malvek
