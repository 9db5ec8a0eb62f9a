#pragma once
// The kind of package the running executable was put into, and the release target it yields.
#include <optional>
#include <span>
#include <string_view>

namespace malvek {

enum class PackageType { nsis, msi, deb, appimage };

// What the packaging step recorded in this executable; nothing when no packaging step marked it.
std::optional<PackageType> package_type();

// "windows-x86_64-nsis" for the NSIS installer, nothing for every other kind and for none.
std::optional<std::string_view> release_target();

// Reads the kind field of the package record that the packaging step patches: a kind name in
// ASCII, padded with NUL bytes to the field's end. An all-NUL field (an unmarked build), an
// unknown name or anything but NULs after the name reads as none.
std::optional<PackageType> parse_package_kind(std::span<const char> field);

}  // namespace malvek
