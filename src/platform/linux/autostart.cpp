/*
 * Turns starting at login on or off for the current user, and reports which it is, through one
 * desktop entry file. Each public call works out the entry's path afresh from the environment, so
 * no state is kept between calls. A failure to find that path, or the running program's own path,
 * goes back to the caller before the entry is touched.
 */
#include "platform/autostart.hpp"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>

#include "platform/linux/autostart_entry.hpp"
#include "platform/paths.hpp"

namespace malvek::platform {
namespace {

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

Result<std::filesystem::path> entry_path() {
    std::optional<std::string_view> home = env("HOME");
    if (!home || home->empty()) {
        // Without HOME the account database still knows the home folder.
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    // Both arguments are views into the environment or getpwuid's static storage, so neither may
    // change before the path is built.
    auto dir = linux_desktop::autostart_dir(env("XDG_CONFIG_HOME"), home);
    if (!dir) return std::unexpected(dir.error());
    return *dir / linux_desktop::autostart_file_name;
}

}  // namespace

Result<bool> autostart_is_enabled() {
    auto file = entry_path();
    if (!file) return std::unexpected(file.error());
    return linux_desktop::autostart_entry_enabled(*file);
}

Result<> autostart_enable() {
    auto file = entry_path();
    if (!file) return std::unexpected(file.error());
    auto program = executable_path();
    if (!program) return std::unexpected(program.error());
    return linux_desktop::write_autostart_entry(*file, program->string());
}

Result<> autostart_disable() {
    auto file = entry_path();
    if (!file) return std::unexpected(file.error());
    return linux_desktop::remove_autostart_entry(*file);
}

}  // namespace malvek::platform
