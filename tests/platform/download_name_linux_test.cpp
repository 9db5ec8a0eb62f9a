// Names for saved downloads: the suggested name's last component, numbered before its extension
// while a file of that name is there.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/downloads.hpp"

namespace malvek::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

struct NameCase {
    const char* name;
    std::vector<std::string> present;
    std::string suggested;
    std::string expected;
};

class FreeDownloadPath : public ::testing::TestWithParam<NameCase> {};

TEST_P(FreeDownloadPath, NamesNoExistingFile) {
    const fs::path folder = fs::path(MALVEK_BINARY_DIR) / "download-names" / GetParam().name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& name : GetParam().present) std::ofstream(folder / name) << "x";
    EXPECT_EQ(free_download_path(folder, GetParam().suggested), folder / GetParam().expected);
    fs::remove_all(folder);
}

const NameCase name_cases[] = {
    {"free", {}, "report.csv", "report.csv"},
    {"taken_once", {"report.csv"}, "report.csv", "report (1).csv"},
    {"taken_twice", {"report.csv", "report (1).csv"}, "report.csv", "report (2).csv"},
    {"gap_is_reused", {"report.csv", "report (2).csv"}, "report.csv", "report (1).csv"},
    {"no_extension", {"README"}, "README", "README (1)"},
    {"dot_file", {".profile"}, ".profile", ".profile (1)"},
    {"last_extension_only", {"a.tar.gz"}, "a.tar.gz", "a.tar (1).gz"},
    {"path_parts_dropped", {}, "../../etc/passwd", "passwd"},
    {"empty", {}, "", "download"},
    {"dot_dot", {}, "..", "download"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FreeDownloadPath, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace malvek::platform::linux_desktop
