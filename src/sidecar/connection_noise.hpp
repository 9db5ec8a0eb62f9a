#pragma once
// Lines a server writes about connections rather than about itself: left out of the last lines
// the shell shows when the server has stopped, where they would push out the lines that tell why.
#include <string_view>

namespace malvek {

// True for the lines of the shell's own visits — the readiness probe's bare connection and the
// status polls' requests for the tray status path, as PHP's built-in server writes them
// ("[date] 127.0.0.1:40312 [200]: GET /api/tray-status") or as a plain request log does
// ("GET /api/tray-status 200") — and for PHP's built-in server's lines that a connection was
// accepted or closed, which name no request and so say nothing of why a server ended.
bool is_connection_noise(std::string_view line);

}  // namespace malvek
