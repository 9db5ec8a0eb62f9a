#include "platform/std_stream.hpp"
#include "platform/system_stream.hpp"

#include <windows.h>

namespace malvek::platform {

StreamWrite write_system_stream(StandardStream stream, std::string_view text) {
    HANDLE h = GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    // A windowed program started without redirection has no standard streams at all.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return StreamWrite::no_stream;
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr)) {
            return GetLastError() == ERROR_INVALID_HANDLE ? StreamWrite::no_stream : StreamWrite::failed;
        }
        if (written == 0) return StreamWrite::failed;
        text.remove_prefix(written);
    }
    return StreamWrite::written;
}

void ignore_broken_pipe_on_this_thread() {}  // Windows reports a broken pipe as an error anyway

}  // namespace malvek::platform
