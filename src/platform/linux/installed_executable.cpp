/*
 * Finds the program's present path by plain text work on the link's target, leaving the file
 * system to the caller's `exists`.
 */
#include "platform/linux/installed_executable.hpp"

#include <string>
#include <string_view>

namespace malvek::platform::linux_desktop {

std::filesystem::path installed_executable(const std::filesystem::path& link_target,
                                           const std::function<bool(const std::filesystem::path&)>& exists) {
    constexpr std::string_view deleted_mark = " (deleted)";
    const std::string& text = link_target.native();
    if (exists(link_target) || !text.ends_with(deleted_mark)) return link_target;
    // Cuts the ten characters of the mark: "/usr/bin/app (deleted)" becomes "/usr/bin/app".
    std::filesystem::path installed(text.substr(0, text.size() - deleted_mark.size()));
    return exists(installed) ? installed : link_target;
}

}  // namespace malvek::platform::linux_desktop
