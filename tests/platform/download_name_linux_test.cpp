// Names for saved downloads: the suggested name's last component, numbered before its extension
// while a file of that name is there.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/downloads.hpp"

namespace malvek::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

// Covers the two steps of naming a saved download. The function download_file_name derives a plain
// file name from the suggested name, the address and the media type, touching no disk. In turn,
// free_download_path places a name in a folder and numbers it until no existing file has it, so
// its cases, described by this struct, first create real files.
struct NameCase {
    const char* name;
    std::vector<std::string> present;
    std::string suggested;
    std::string expected;
};

class FreeDownloadPath : public ::testing::TestWithParam<NameCase> {};

TEST_P(FreeDownloadPath, NamesNoExistingFile) {
    // The case name serves as folder name and as test name suffix, so it must be unique and made
    // of letters, digits and underscores.
    const fs::path folder = fs::path(MALVEK_BINARY_DIR) / "download-names" / GetParam().name;
    // Files left by an interrupted run would count as taken and shift the expected number.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Each temporary stream closes at the end of its statement, so the file exists before the path
    // is asked for.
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

TEST(DownloadFileName, TakesTheRealNameAndAnExtensionFromTheType) {
    // A suggested name wins over the address, and an extension it already has is kept even when
    // the type differs, as with export.csv sent as text/plain. Without a suggestion, the path
    // /reports/week?x=1#top loses its query and fragment, leaving week, and text/html adds .html.
    // The escaped %2e%2e decodes to two dots, which cannot name a file, so index is used.
    struct Case {
        const char* suggested;
        const char* uri;
        const char* type;
        const char* expected;
    } cases[] = {
        {"staff.csv", "http://127.0.0.1:8000/files/staff.csv", "text/csv", "staff.csv"},
        {"export.csv", "http://127.0.0.1:8000/export?id=1", "text/plain", "export.csv"},  // Content-Disposition
        {"", "http://127.0.0.1:8000/", "text/html; charset=utf-8", "index.html"},
        {"", "http://127.0.0.1:8000/reports/week?x=1#top", "text/html", "week.html"},
        {"", "http://127.0.0.1:8000/files/%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf", "application/pdf", "отчёт.pdf"},
        {"second", "http://127.0.0.1:8000/second", "text/html", "second.html"},
        {"README", "http://127.0.0.1:8000/README", "application/octet-stream", "README"},
        {"../../etc/passwd", "http://127.0.0.1:8000/x", "text/plain", "passwd.txt"},
        {"", "http://127.0.0.1:8000/%2e%2e", "", "index"},
        {"", "data:text/csv,a", "text/csv", "index.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(download_file_name(c.suggested, c.uri, c.type), c.expected) << c.suggested << " " << c.uri;
}

}  // namespace
}  // namespace malvek::platform::linux_desktop
