/*
 * Lets the environment rule hardware out first, then walks the render nodes in sysfs, where the
 * first one bound to a driver not known as software settles the answer.
 */
#include "platform/linux/gl_probe.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace malvek::platform::linux_desktop {
namespace {

// The match is exact and case-sensitive; an unset variable matches nothing.
bool env_is(const char* name, std::initializer_list<std::string_view> values) {
    const char* value = std::getenv(name);
    if (!value) return false;
    for (std::string_view v : values)
        if (v == value) return true;
    return false;
}

// Kernel drivers that expose a render node without any GPU behind it.
bool software_driver(std::string_view driver) { return driver == "vgem" || driver == "vkms"; }

}  // namespace

bool hardware_gl_available() {
    namespace fs = std::filesystem;
    if (env_is("LIBGL_ALWAYS_SOFTWARE", {"1", "true", "yes"})) return false;
    if (env_is("GALLIUM_DRIVER", {"llvmpipe", "softpipe", "swr"})) return false;
    std::error_code ec;
    // If the directory cannot be opened, the error code leaves the loop with no entries and the
    // answer is false.
    for (const auto& entry : fs::directory_iterator("/sys/class/drm", ec)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("renderD")) continue;
        // The link's last component is the driver's name. A node without a readable link is passed
        // over, not counted as a GPU.
        fs::path driver = fs::read_symlink(entry.path() / "device" / "driver", ec);
        if (ec) continue;
        if (!software_driver(driver.filename().string())) return true;
    }
    return false;
}

}  // namespace malvek::platform::linux_desktop
