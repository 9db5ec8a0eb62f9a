#pragma once
// The shell's own standard output and standard error, which a windowed program may not have.
#include <string_view>

namespace malvek::platform {

enum class StandardStream { output, error };

enum class StreamWrite {
    written,
    no_stream,  // the shell has no such stream: the text is dropped, which is no failure
    failed,
};

// Writes all of `text` in one write call where the system allows, and hands it to the log.
StreamWrite write_standard_stream(StandardStream stream, std::string_view text);

// A write to a closed pipe then fails with an error instead of ending the process (Linux).
void ignore_broken_pipe_on_this_thread();

}  // namespace malvek::platform
