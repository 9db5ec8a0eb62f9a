// The package record: reading the kind field, and what a plain build reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "main/package_type.hpp"
#include "support/child_mode.hpp"

namespace malvek {
namespace {

// A 16-byte kind field as the packaging step leaves it: `text`, then NULs to the end.
std::string field(std::string_view text) {
    std::string f(16, '\0');
    f.replace(0, text.size(), text);
    return f;
}

std::optional<PackageType> parse(const std::string& f) { return parse_package_kind({f.data(), f.size()}); }

TEST(PackageKind, ReadsEachKnownKind) {
    EXPECT_EQ(parse(field("nsis")), PackageType::nsis);
    EXPECT_EQ(parse(field("msi")), PackageType::msi);
    EXPECT_EQ(parse(field("deb")), PackageType::deb);
    EXPECT_EQ(parse(field("appimage")), PackageType::appimage);
}

TEST(PackageKind, AnythingElseReadsAsNone) {
    struct Case {
        const char* what;
        std::string field;
    };
    const Case cases[] = {
        {"all zero: an unmarked build", std::string(16, '\0')},
        {"unknown kind", field("zip")},
        {"letter case differs", field("NSIS")},
        {"kind with a suffix", field("nsis2")},
        {"prefix of a kind", field("nsi")},
        {"no NUL at all", std::string("nsisnsisnsisnsis")},
        {"leading space", field(" nsis")},
    };
    std::string trailing = field("nsis");
    trailing[10] = 'x';
    EXPECT_EQ(parse(trailing), std::nullopt) << "bytes after the terminating NUL";
    for (const Case& c : cases) EXPECT_EQ(parse(c.field), std::nullopt) << c.what;
}

TEST(PackageKind, PlainBuildReportsNone) {
    // The plain build that runs these tests was marked by no packaging step.
    EXPECT_EQ(package_type(), std::nullopt);
    EXPECT_EQ(release_target(), std::nullopt);
}

}  // namespace
}  // namespace malvek

// Prints what this binary reports: the kind ("none" if unmarked) and the release target ("-" if
// none). The packaging tests mark a copy of the test binary and run it in this mode.
MALVEK_CHILD_MODE(report_package_type) {
    using malvek::PackageType;
    const char* kind = "none";
    if (auto type = malvek::package_type()) {
        switch (*type) {
            case PackageType::nsis: kind = "nsis"; break;
            case PackageType::msi: kind = "msi"; break;
            case PackageType::deb: kind = "deb"; break;
            case PackageType::appimage: kind = "appimage"; break;
        }
    }
    const std::string target(malvek::release_target().value_or("-"));
    std::printf("%s %s\n", kind, target.c_str());
    return 0;
}
