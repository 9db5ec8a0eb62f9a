/*
 * Builds the shell's data and executable folders from the two roots found elsewhere, passing on
 * their errors unchanged and creating nothing on disk.
 */
#include "platform/paths.hpp"

#include "identity.hpp"
#include "platform/text.hpp"

namespace malvek::platform {

Result<std::filesystem::path> shell_data_dir() {
    auto root = local_data_root();
    if (!root) return root;
    return *root / path_from_utf8(identity::identifier);
}

Result<std::filesystem::path> executable_dir() {
    auto path = executable_path();
    if (!path) return path;
    return path->parent_path();
}

}  // namespace malvek::platform
