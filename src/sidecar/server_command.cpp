/*
 * Builds the description of the server's launch and starts nothing itself. The two paths that
 * travel as text are converted before the command is filled in, so a failure yields an error and
 * no half-built command.
 */
#include "sidecar/server_command.hpp"

#include "platform/text.hpp"
#include "sidecar/launch_token.hpp"
#include "sidecar/sidecar_controller.hpp"

namespace malvek {

Result<platform::ServerCommand> server_command(const ServerPaths& paths, std::string_view version_text,
                                               std::optional<std::string_view> release_target,
                                               std::string_view launch_token) {
    auto port_file_text = platform::path_to_utf8(paths.port_file);
    // Skipped when the port file's path has already failed, as both failures end in the same
    // error.
    auto data_dir_text = port_file_text ? platform::path_to_utf8(paths.data_dir) : std::nullopt;
    if (!port_file_text || !data_dir_text) return fail(ErrorKind::invalid_data, "non-utf8 data dir path");

    platform::ServerCommand command;
    // Handed over as a path, without the UTF-8 check above.
    command.program = paths.interpreter;
    command.args = {"artisan", "app:serve-local-api", "--port-file", *port_file_text};
    command.working_dir = paths.app_dir;
    command.environment = {
        {"MALVEK_DATA_DIR", *data_dir_text},
        {"MALVEK_APP_VERSION", std::string(version_text)},
        {"MALVEK_RELEASE_TARGET", std::string(release_target.value_or("unknown"))},
        {std::string(launch_token_variable), std::string(launch_token)},
    };
    return command;
}

}  // namespace malvek
