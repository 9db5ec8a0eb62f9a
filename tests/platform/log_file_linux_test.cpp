// The log file on a disk that fills up: the shell's writes to its streams neither block, slow
// down nor fail; the log simply stops. Needs a tiny filesystem of its own (root, for tmpfs).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/log.hpp"
#include "platform/log_file.hpp"
#include "platform/std_stream.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LogFileOnAFullDisk, WritesGoOnAndTheLogStopsQuietly) {
    if (geteuid() != 0) GTEST_SKIP() << "a tiny filesystem needs root";
    const fs::path disk = fs::temp_directory_path() / ("malvek-tiny-disk-" + std::to_string(getpid()));
    fs::create_directories(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0) {
        fs::remove(disk);
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    auto log = platform::start_log_file(disk / "logs");
    ASSERT_TRUE(log) << log.error().text;

    const std::string line = "[malvek-server] " + std::string(200, 'x') + "\n";
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 500; ++i) copy_to_log(line);  // 100 KiB into 16 KiB
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 2s) << "a full disk slowed the logging down";
    EXPECT_LE(fs::file_size(*log), 16u * 1024u);
    // The streams are untouched by the log's end.
    EXPECT_NE(platform::write_standard_stream(platform::StandardStream::error, "[tray] after the disk filled\n"),
              platform::StreamWrite::failed);

    platform::close_log_file();
    umount2(disk.c_str(), MNT_DETACH);
    fs::remove_all(disk);
}

}  // namespace
}  // namespace malvek
