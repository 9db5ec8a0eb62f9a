#pragma once
// What the server is started with: program, arguments, working directory and environment.
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace malvek {

struct ServerPaths;

// "<interpreter> artisan app:serve-local-api --port-file <port file>" in the app folder, with
// MALVEK_DATA_DIR, MALVEK_APP_VERSION, MALVEK_RELEASE_TARGET ("unknown" without a target) and
// MALVEK_LAUNCH_TOKEN (the environment only: a command line is readable by every user).
// Fails when a path is not valid Unicode.
Result<platform::ServerCommand> server_command(const ServerPaths& paths, std::string_view version_text,
                                               std::optional<std::string_view> release_target,
                                               std::string_view launch_token);

}  // namespace malvek
