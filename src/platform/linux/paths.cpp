#include "platform/paths.hpp"

#include "platform/linux/installed_executable.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace malvek::platform {

Result<std::filesystem::path> local_data_root() {
    // An unset, empty or relative XDG_DATA_HOME is ignored, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
        const passwd* entry = getpwuid(getuid());
        if (!entry || !entry->pw_dir || *entry->pw_dir != '/') return fail("no home directory");
        home = entry->pw_dir;
    }
    return std::filesystem::path(home) / ".local" / "share";
}

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    // Replaced by an update while running: the path as installed, never the kernel's "(deleted)".
    return linux_desktop::installed_executable(path, [](const std::filesystem::path& file) {
        std::error_code ignored;
        return std::filesystem::is_regular_file(file, ignored);
    });
}

}  // namespace malvek::platform
