/*
 * Sends each tray message to the log and standard error.
 */
#include "tray/tray_log.hpp"

#include <cstdio>
#include <string>

#include "base/log.hpp"

namespace malvek {

void stderr_tray_log(std::string_view line) {
    std::string text(line);
    text += '\n';
    copy_to_log(text);
    // One call keeps text and newline together when threads write.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace malvek
