#pragma once
// The kind of package the running executable was put into, and the release target it yields.
#include <optional>
#include <string_view>

namespace malvek {

enum class PackageType { nsis, msi, deb, appimage };

// What the packaging step recorded in this executable; nothing when no packaging step marked it.
std::optional<PackageType> package_type();

// "windows-x86_64-nsis" for the NSIS installer, nothing for every other kind and for none.
std::optional<std::string_view> release_target();

}  // namespace malvek
