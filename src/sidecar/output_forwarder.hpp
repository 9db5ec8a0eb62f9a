#pragma once
// Copies the server's output, line by line, to the shell's stream of the same kind as
// "[malvek-server] <line>\n". The lines that one read brings go out together, in one write to the
// stream and one to the log, each whole and in order. A line that is not UTF-8 is written with
// U+FFFD in place of each ill-formed sequence; one longer than 64 KiB is cut there, with the mark
// " …[обрезано N байт]".
#include <memory>

#include "base/error.hpp"
#include "platform/process.hpp"
#include "platform/std_stream.hpp"
#include "sidecar/output_tail.hpp"

namespace malvek {

// Starts the forwarder on a detached thread that owns `pipe` and ends when the pipe ends or fails,
// or the shell's stream fails; each line (without the prefix) also goes to `tail` when given. The
// error says why no thread could be started.
Result<> start_output_forwarder(platform::PipeReader pipe, platform::StandardStream target,
                                std::shared_ptr<OutputTail> tail = nullptr);

}  // namespace malvek
