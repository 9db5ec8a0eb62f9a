#pragma once
// Where the shell's files live.
#include <filesystem>

#include "base/error.hpp"

namespace malvek::platform {

// The per-user local application-data root: LocalAppData on Windows, $XDG_DATA_HOME (or
// ~/.local/share) on Linux. The shell's data directory is this joined with its identifier.
Result<std::filesystem::path> local_data_root();

// The shell's data directory: local_data_root() joined with the shell's identifier.
Result<std::filesystem::path> shell_data_dir();

// The folder that holds the running executable.
Result<std::filesystem::path> executable_dir();

// The running executable itself.
Result<std::filesystem::path> executable_path();

}  // namespace malvek::platform
