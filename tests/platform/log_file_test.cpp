// The log file: what reaches it, its timestamps, its rotation at start and past its limit, and a
// shell that goes on without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "base/log.hpp"
#include "platform/log_file.hpp"
#include "platform/std_stream.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;

// Exercises the log through its public calls: start_log_file opens it, stream writes and
// copy_to_log feed it, and read_file looks at the result on disk. The log is state of the whole
// process, so the fixture closes it after each test and gives each test a folder of its own. The
// tests read the file while the log is still open, so a line has to be visible to other readers as
// soon as the writing call returns.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A missing file gives an empty string rather than an error, so a check that some text is
    // absent proves little unless another check finds text in the same file.
    text << in.rdbuf();
    return text.str();
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("malvek-log-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, since an old malvek.log would be
        // rotated and change the results.
        fs::remove_all(dir_);
    }
    void TearDown() override {
        // The log must be closed before its folder goes: Windows normally refuses to delete an
        // open file, and an open log would carry over into the next test.
        platform::close_log_file();
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(LogFileTest, EveryLineWrittenToTheStreamsGetsItsLocalTime) {
    auto path = platform::start_log_file(dir_ / "logs");
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, dir_ / "logs" / "malvek.log");
    (void)platform::write_standard_stream(platform::StandardStream::error, "[malvek-server] one\n");
    (void)platform::write_standard_stream(platform::StandardStream::output, "[malvek-server] two\n[tray] three\n");
    copy_to_log("fatal message: cause\n");
    // The time and its space take 24 bytes, a figure the size limits in the later tests depend on.
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    EXPECT_TRUE(std::regex_match(read_file(*path),
                                 std::regex(stamp + R"(\[malvek-server\] one\n)" + stamp + R"(\[malvek-server\] two\n)" +
                                            stamp + R"(\[tray\] three\n)" + stamp + "fatal message: cause\n")))
        << read_file(*path);
}

TEST_F(LogFileTest, TheLastRunsFileBecomesTheFirstBackup) {
    fs::create_directories(dir_ / "logs");
    std::ofstream(dir_ / "logs" / "malvek.log", std::ios::binary) << "last run\n";
    std::ofstream(dir_ / "logs" / "malvek.log.1", std::ios::binary) << "the run before\n";
    auto path = platform::start_log_file(dir_ / "logs");
    ASSERT_TRUE(path);
    copy_to_log("this run\n");
    EXPECT_EQ(read_file(dir_ / "logs" / "malvek.log.1"), "last run\n");
    EXPECT_NE(read_file(*path).find("this run\n"), std::string::npos);
    EXPECT_EQ(read_file(*path).find("last run"), std::string::npos);
}

TEST_F(LogFileTest, AFilePastItsLimitIsRotatedAndLoggingGoesOn) {
    auto path = platform::start_log_file(dir_ / "logs", 100);
    ASSERT_TRUE(path);
    // A line is 40 + 1 + 1 = 42 bytes, 66 with its time. Two would make 132, past the limit of
    // 100, so after five lines the log holds number 4 and the first backup number 3.
    const std::string line(40, 'a');
    for (int i = 0; i < 5; ++i) copy_to_log(line + std::to_string(i) + "\n");
    EXPECT_LE(fs::file_size(*path), 100u);
    EXPECT_LE(fs::file_size(dir_ / "logs" / "malvek.log.1"), 100u);
    EXPECT_NE(read_file(*path).find(line + "4\n"), std::string::npos);
    // Each line is more than half the limit: every line starts a new file.
    EXPECT_NE(read_file(dir_ / "logs" / "malvek.log.1").find(line + "3\n"), std::string::npos);
}

TEST_F(LogFileTest, ABatchOfLinesIsSplitAtALineSoNoFileGoesPastItsLimit) {
    auto path = platform::start_log_file(dir_ / "logs", 200);
    ASSERT_TRUE(path);
    // Each line takes 45 bytes with its time: four to a file.
    std::string batch;
    for (int i = 0; i < 10; ++i) batch += std::string(19, 'b') + std::to_string(i) + "\n";
    copy_to_log(batch);
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    const std::string b = std::string(19, 'b');
    EXPECT_TRUE(std::regex_match(read_file(*path), std::regex(stamp + b + "8\n" + stamp + b + "9\n"))) << read_file(*path);
    EXPECT_TRUE(std::regex_match(read_file(dir_ / "logs" / "malvek.log.1"),
                                 std::regex(stamp + b + "4\n" + stamp + b + "5\n" + stamp + b + "6\n" + stamp + b + "7\n")))
        << read_file(dir_ / "logs" / "malvek.log.1");
}

TEST_F(LogFileTest, ALogFolderThatIsAFileIsAnErrorAndWritesStillSucceed) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "logs") << "not a folder";
    auto path = platform::start_log_file(dir_ / "logs");
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().text.find("cannot create the log folder"), std::string::npos) << path.error().text;
    EXPECT_NE(platform::write_standard_stream(platform::StandardStream::error, "[tray] still here\n"),
              platform::StreamWrite::failed);
    // The failed start must leave the file that stands in the folder's place as it was.
    EXPECT_EQ(read_file(dir_ / "logs"), "not a folder");
}

}  // namespace
}  // namespace malvek
