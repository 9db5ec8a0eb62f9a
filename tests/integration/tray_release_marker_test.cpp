// Release-notified markers: naming, cleaning, exclusive creation and the messages.
#include <gtest/gtest.h>

#include <optional>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/text.hpp"
#include "tray/release_marker.hpp"
#include "base/unicode_space.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class MarkerDir : public ::testing::Test {
  protected:
    // Suite and test name make the folder the test's own, and clearing it first drops what an
    // interrupted run left. A parameterised test has slashes in both names, so its root is several
    // levels deep and needs create_directories.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               ("malvek-tray-marker-" + std::string(info->test_suite_name()) + "-" + info->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // Only root exists when a test starts. A claim has to create both data and
        // release-notified, which lets tests take a missing dir as proof that nothing was written.
        dir = root / "data" / "release-notified";
        folder.emplace(dir);
    }
    void TearDown() override { fs::remove_all(root); }

    static TrayStatus release(std::string target, std::string version, bool sound = true) {
        TrayStatus s;
        s.notifications_sound_enabled = sound;
        s.release = TrayReleaseStatus{.target = std::move(target), .version = std::move(version)};
        return s;
    }
    // A missing directory counts as no files, since directory_iterator would throw on it.
    // Iteration order is unspecified, so the names are sorted before they are compared.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (!fs::exists(dir)) return names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(*platform::path_to_utf8(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }
    // Reads in binary so that line ends are compared byte for byte on every platform. A file that
    // cannot be opened gives an empty string.
    std::string content(const std::string& name) const {
        std::ifstream in(dir / platform::path_from_utf8(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::vector<std::string> log_lines;
    // A claim returns no notice both when the release was already announced and when creation
    // failed. The collected lines tell the two apart: only a failure logs.
    TrayLog log = [this](std::string_view line) { log_lines.emplace_back(line); };
    fs::path root;
    fs::path dir;
    std::optional<MarkerFolder> folder;  // the markers in `dir`
};

TEST(UnicodeSpace, TrimsEveryWhiteSpaceCodePointAndNothingElse) {
    // Every code point with the White_Space property, as UTF-8.
    const char* spaces[] = {
        "\t",           "\n",           "\v",           "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const char* sp : spaces) {
        // One text covers both ends and the middle. With a no-break space, the outer two are
        // trimmed and the one between x and y stays.
        std::string text = std::string(sp) + "x" + sp + "y" + sp;
        EXPECT_EQ(trim_unicode_space(text), "x" + std::string(sp) + "y") << "space bytes: " << sp;
    }
    // Look-alikes that are not White_Space: zero-width space, word joiner, BOM, Mongolian vowel separator.
    const char* not_spaces[] = {"\xE2\x80\x8B", "\xE2\x81\xA0", "\xEF\xBB\xBF", "\xE1\xA0\x8E"};
    for (const char* ns : not_spaces) {
        std::string text = std::string(ns) + "x" + ns;
        EXPECT_EQ(trim_unicode_space(text), text);
    }
    // A text made only of white space, with one-byte and three-byte sequences mixed, trims to
    // nothing.
    EXPECT_EQ(trim_unicode_space(" \xE3\x80\x80 "), "");
    EXPECT_EQ(trim_unicode_space(""), "");
    // A Cyrillic letter whose last byte looks like the tail of a space sequence stays whole.
    EXPECT_EQ(trim_unicode_space(" \xD0\xB0"), "\xD0\xB0");
    // A stray continuation byte is not white space and is not stepped over.
    EXPECT_EQ(trim_unicode_space("x\x85 "), "x\x85");
}

// When file_name is null the test returns early, so shown_version is not read and is null too.
struct NamingCase {
    const char* target;
    const char* version;
    const char* file_name;  // nullptr when no notice is due
    const char* shown_version;
};

// Each case runs the fixture's SetUp and so starts without markers. Several cases expect the same
// file name and would otherwise find the release already announced.
class ReleaseMarkerNaming : public MarkerDir, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(ReleaseMarkerNaming, NamesTheMarkerFromCleanedSanitisedTexts) {
    const NamingCase& c = GetParam();
    auto notice = claim_release_marker(*folder, release(c.target, c.version), log);
    if (!c.file_name) {
        EXPECT_FALSE(notice);
        EXPECT_FALSE(fs::exists(dir)) << "nothing due: the directory is not created either";
        return;
    }
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->version, c.shown_version);
    EXPECT_EQ(files(), std::vector<std::string>{c.file_name});
    EXPECT_TRUE(log_lines.empty());
}

// The version is cut at its first "+" and trimmed: an em space, "0.3.0", a no-break space and
// "+x+y" give "0.3.0", so the space before the "+" goes too. An empty target or version means no
// notice, as with "+7". For the file name only, characters other than ASCII letters, digits, ".",
// "-" and "_" each become one "_", counted by character and not by byte: six Cyrillic letters give
// six.
const NamingCase naming_cases[] = {
    {"windows-x86_64-nsis", "0.3.0", "windows-x86_64-nsis__0.3.0.notified", "0.3.0"},
    {"windows-x86_64-nsis", "0.3.0+build.7", "windows-x86_64-nsis__0.3.0.notified", "0.3.0"},
    {"windows-x86_64-nsis", " 0.3.0 ", "windows-x86_64-nsis__0.3.0.notified", "0.3.0"},
    {"windows-x86_64-nsis",
     "\xE2\x80\x83"
     "0.3.0\xC2\xA0+x+y",
     "windows-x86_64-nsis__0.3.0.notified", "0.3.0"},
    {"\t linux-x86_64 \n", "1.0", "linux-x86_64__1.0.notified", "1.0"},
    {"t", "1.0 beta", "t__1.0_beta.notified", "1.0 beta"},
    {"t", "1.0_beta", "t__1.0_beta.notified", "1.0_beta"},
    {"a/b\\c", "1", "a_b_c__1.notified", "1"},
    {"../..", "../1", ".._..__.._1.notified", "../1"},
    {"МАЛВЕК", "версия-2", "______________-2.notified", "версия-2"},
    {"t:*?\"<>|", "1", "t_________1.notified", "1"},
    {"t", "+7", nullptr, nullptr},
    {"t", " \xE3\x80\x80 ", nullptr, nullptr},
    {"t", "", nullptr, nullptr},
    {" \xC2\xA0", "1.0", nullptr, nullptr},
    {"", "1.0", nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseMarkerNaming, ::testing::ValuesIn(naming_cases));

TEST_F(MarkerDir, WritesTwoLinesAndAnnouncesOnce) {
    auto first = claim_release_marker(*folder, release(" windows-x86_64-nsis", "1.0 beta+7", false), log);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (ReleaseNotice{.version = "1.0 beta", .with_sound = false}));
    // The content keeps the cleaned texts, with the space in "1.0 beta"; only the file name has
    // the underscore.
    EXPECT_EQ(content("windows-x86_64-nsis__1.0_beta.notified"),
              "target=windows-x86_64-nsis\nversion=1.0 beta\n");

    // Announced: the same release again, and one that sanitises alike, are not due.
    EXPECT_FALSE(claim_release_marker(*folder, release("windows-x86_64-nsis", "1.0 beta"), log));
    EXPECT_FALSE(claim_release_marker(*folder, release("windows-x86_64-nsis", "1.0_beta"), log));
    // The refused claim for "1.0_beta" did not rewrite the marker, which still holds the version
    // that was announced.
    EXPECT_EQ(content("windows-x86_64-nsis__1.0_beta.notified"),
              "target=windows-x86_64-nsis\nversion=1.0 beta\n");
    EXPECT_TRUE(log_lines.empty());

    // Deleting the marker makes the release due again.
    fs::remove(dir / "windows-x86_64-nsis__1.0_beta.notified");
    // The first claim had sound off and this one has it on, so with_sound follows the status
    // passed in.
    auto again = claim_release_marker(*folder, release("windows-x86_64-nsis", "1.0 beta", true), log);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->with_sound);
}

TEST_F(MarkerDir, NoReleaseNoMarker) {
    EXPECT_FALSE(claim_release_marker(*folder, TrayStatus{}, log));
    EXPECT_FALSE(fs::exists(dir));
}

// Slashes become "_" while dots stay, so the whole text is one file name and ".." no longer
// climbs. The three underscores after "escape" are the two-character separator and the replaced
// leading slash of "/etc/passwd".
TEST_F(MarkerDir, HostileTargetStaysInsideTheDirectory) {
    ASSERT_TRUE(claim_release_marker(*folder, release("../../escape", "/etc/passwd"), log));
    std::vector<std::string> inside = files();
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0], ".._.._escape___etc_passwd.notified");
    // Nothing appeared beside or above the marker directory.
    std::size_t entries = 0;
    // Two steps up from release-notified lead to root, so a target used as a raw path would leave
    // its entries inside the tree counted here.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3u);  // data, release-notified, the marker
}

TEST_F(MarkerDir, DirectoryThatCannotBeCreatedIsReportedEachTime) {
    fs::create_directories(dir.parent_path());
    // The temporary stream creates a regular file at dir and closes it at the end of the
    // statement, so the claim cannot make a directory there.
    std::ofstream(dir) << "a file where the directory should be";
    std::string dir_text = *platform::path_to_utf8(dir);
    // A failure is not remembered: the second poll tries again and logs again.
    for (int poll = 0; poll < 2; ++poll) EXPECT_FALSE(claim_release_marker(*folder, release("t", "1"), log));
    ASSERT_EQ(log_lines.size(), 2u);
    std::string prefix = "[tray] failed to create release marker dir " + dir_text + ": ";
    // Only the prefix is compared, because the rest is the system's error text and differs between
    // platforms.
    EXPECT_EQ(log_lines[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(log_lines[0].size(), prefix.size()) << "the error's text follows";
}

TEST_F(MarkerDir, MarkerThatCannotBeCreatedIsReported) {
    // A target too long for a file name: creation fails, and not because the file exists.
    std::string target(300, 't');
    // The name comes to 312 characters, above the usual limit of 255. The marker directory itself
    // can be created, so the failure comes from the marker step and has its own message.
    for (int poll = 0; poll < 2; ++poll) EXPECT_FALSE(claim_release_marker(*folder, release(target, "1"), log));
    ASSERT_EQ(log_lines.size(), 2u);
    std::string prefix = "[tray] failed to create release marker " +
                         *platform::path_to_utf8(dir / (target + "__1.notified")) + ": ";
    EXPECT_EQ(log_lines[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(log_lines[0].size(), prefix.size()) << "the error's text follows";
}

TEST_F(MarkerDir, AnythingAlreadyAtTheMarkerPathCountsAsAnnounced) {
    // A directory at the marker's path makes creation fail because the name is taken, which counts
    // as announced and logs nothing.
    fs::create_directories(dir / "t__1.notified");
    EXPECT_FALSE(claim_release_marker(*folder, release("t", "1"), log));
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(MarkerDir, RacingClaimersAnnounceOnce) {
    // Two shells on one data directory: whichever creates the marker first announces.
    constexpr int claimers = 8;
    constexpr int releases = 20;
    // Each round needs a version of its own, 1.0 to 1.19, since the previous round's marker would
    // refuse every claimer. In the first round the claimers also race to create the directory.
    for (int r = 0; r < releases; ++r) {
        std::atomic<int> go{0};
        std::atomic<int> notices{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < claimers; ++i)
            threads.emplace_back([&, r] {
                // A starting gate: each thread reports in and spins until all eight have, so that
                // the claims overlap. Without it an early thread could finish before the last one
                // starts.
                go.fetch_add(1);
                while (go.load() < claimers) std::this_thread::yield();
                // No log is passed, because log_lines has no lock and several threads could append
                // to it at once.
                if (claim_release_marker(*folder, release("t", "1." + std::to_string(r)))) notices.fetch_add(1);
            });
        // The threads hold references to go and notices, so they must end before the count is read
        // and the round's variables go away.
        for (auto& t : threads) t.join();
        EXPECT_EQ(notices.load(), 1) << "release 1." << r;
    }
    EXPECT_EQ(files().size(), std::size_t(releases));
}

}  // namespace
}  // namespace malvek
