#include "main/package_type.hpp"

namespace malvek {

std::optional<PackageType> package_type() { return std::nullopt; }

std::optional<std::string_view> release_target() {
    if (package_type() == PackageType::nsis) return "windows-x86_64-nsis";
    return std::nullopt;
}

}  // namespace malvek
