#include "platform/std_stream.hpp"

#include "base/log.hpp"
#include "platform/system_stream.hpp"

namespace malvek::platform {

StreamWrite write_standard_stream(StandardStream stream, std::string_view text) {
    // The log gets the line even when the shell has no stream at all (started from a menu).
    copy_to_log(text);
    return write_system_stream(stream, text);
}

}  // namespace malvek::platform
