// The shell's files are its user's alone: the data folder 0700 (an existing one tightened), and
// the log, its folder, the release markers and their folder without group or other bits, whatever
// the umask.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/files.hpp"
#include "platform/log_file.hpp"
#include "support/standin.hpp"
#include "tray/release_marker.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;

// Runs the shell's file-creating calls under a umask of 0 and compares the permission bits left on
// disk. Each case prepares its own root folder, creates something there and names the path and
// mode to check. With the umask open, a creation call that relied on it would leave group or other
// bits set and fail.
unsigned mode_of(const fs::path& path) {
    struct stat st{};
    // The mask keeps the set-id and sticky bits as well as the permissions. The failure value
    // 0xFFFF is larger than 07777, so a path that does not exist can never match an expected mode.
    return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xFFFFu;
}

// The umask a careless session may have; the shell's modes must not depend on it.
class OpenUmask {
public:
    // umask sets the new mask and returns the old one in a single call, and it holds for the whole
    // process, so the destructor must put it back for later tests.
    OpenUmask() : saved_(::umask(0)) {}
    ~OpenUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

TEST(PrivateFiles, WhatTheShellCreatesIsItsOwnersAlone) {
    testing::TempDir dir("private files");
    OpenUmask open_umask;
    struct Case {
        const char* what;
        // Returns void because ASSERT_TRUE needs that; a failed assertion leaves only the lambda,
        // and the mode check after it still runs.
        std::function<void(const fs::path& root)> create;
        fs::path path;  // under root
        unsigned mode;
    };
    const Case cases[] = {
        {"a new data folder, its parents too",
         [](const fs::path& root) { ASSERT_TRUE(platform::create_private_directories(root / "share" / "data")); },
         fs::path("share") / "data", 0700},
        {"an existing data folder left open",
         [](const fs::path& root) {
             fs::create_directories(root / "data");
             fs::permissions(root / "data", fs::perms::all);
             ASSERT_TRUE(platform::create_private_directories(root / "data"));
         },
         "data", 0700},
        {"the log folder",
         [](const fs::path& root) {
             ASSERT_TRUE(platform::start_log_file(root / "logs"));
             platform::close_log_file();
         },
         "logs", 0700},
        {"the log file, also when it existed open to all",
         [](const fs::path& root) {
             fs::create_directories(root / "logs");
             std::ofstream(root / "logs" / "malvek.log") << "last run\n";
             // Set explicitly, so the old file is open to all before the log starts.
             fs::permissions(root / "logs" / "malvek.log", fs::perms::all);
             ASSERT_TRUE(platform::start_log_file(root / "logs"));
             // The log is shared by the whole process, so it is closed before the next case
             // begins.
             platform::close_log_file();
         },
         fs::path("logs") / "malvek.log", 0600},
        {"a release marker",
         [](const fs::path& root) { ASSERT_TRUE(MarkerFolder(root / "release-notified").create_once("t__1.0.notified", "1.0")); },
         fs::path("release-notified") / "t__1.0.notified", 0600},
        {"the marker folder",
         [](const fs::path& root) { ASSERT_TRUE(MarkerFolder(root / "release-notified").create_once("t__2.0.notified", "2.0")); },
         "release-notified", 0700},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = dir.path() / std::to_string(n++);
        fs::create_directories(root);
        c.create(root);
        EXPECT_EQ(mode_of(root / c.path), c.mode) << std::oct << mode_of(root / c.path);
    }
}

}  // namespace
}  // namespace malvek
