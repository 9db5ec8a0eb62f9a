#include "main/package_type.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace malvek {

// The package record in the executable's read-only data. packaging/mark-package.py finds the tag
// (it must occur exactly once in the file) and writes the kind into the field that follows it, in
// the copy of the executable that goes into a package. The plain build leaves the field zero.
struct PackageRecord {
    char tag[24];
    char kind[16];
};

// External and unmangled so that the shell's link can insist on it (packaging/CMakeLists.txt):
// every shell executable carries the record, whatever refers to it. volatile: the compiler must
// read the field from the file's bytes, never fold in the zeros it was built with.
extern "C" {
extern const volatile PackageRecord malvek_package_record;
[[gnu::used]] const volatile PackageRecord malvek_package_record = {
    {'\x7f', 'M', 'A', 'L', 'V', 'E', 'K', '-', 'P', 'A', 'C', 'K', 'A', 'G', 'E', '-',
     'K', 'I', 'N', 'D', '\x01', '\xc3', '\x5e', '\x9a'},
    {},
};
}

std::optional<PackageType> parse_package_kind(std::span<const char> field) {
    const auto end = std::find(field.begin(), field.end(), '\0');
    if (!std::all_of(end, field.end(), [](char c) { return c == '\0'; })) return std::nullopt;
    const std::string_view name(field.data(), static_cast<std::size_t>(end - field.begin()));
    if (name == "nsis") return PackageType::nsis;
    if (name == "msi") return PackageType::msi;
    if (name == "deb") return PackageType::deb;
    if (name == "appimage") return PackageType::appimage;
    return std::nullopt;
}

std::optional<PackageType> package_type() {
    std::array<char, sizeof malvek_package_record.kind> kind{};
    for (std::size_t i = 0; i < kind.size(); ++i) kind[i] = malvek_package_record.kind[i];
    return parse_package_kind(kind);
}

std::optional<std::string_view> release_target() {
    if (package_type() == PackageType::nsis) return "windows-x86_64-nsis";
    return std::nullopt;
}

}  // namespace malvek
