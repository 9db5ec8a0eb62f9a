#pragma once
// The running executable as it is installed now. The kernel's link (/proc/self/exe) names the file
// the process started from; once a package update has put a new file in its place, the link
// reads "<path> (deleted)", and <path> itself is the program now installed there.
#include <filesystem>
#include <functional>

namespace malvek::platform::linux_desktop {

// `link_target` as read from the link; `exists` tells whether a path names a file. The target
// itself when it exists (a name may really end in " (deleted)"), else the target without the
// kernel's mark when that exists, else the target unchanged.
std::filesystem::path installed_executable(const std::filesystem::path& link_target,
                                           const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace malvek::platform::linux_desktop
