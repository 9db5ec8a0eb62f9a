#include "platform/paths.hpp"

namespace malvek::platform {

Result<std::filesystem::path> executable_dir() {
    auto path = executable_path();
    if (!path) return path;
    return path->parent_path();
}

}  // namespace malvek::platform
