// Looking at a file from the main loop: a look at the start, at every finished write of the file
// (closed after writing, or renamed into place), at the interval, and none after the last one.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/loop_file_watch.hpp"
#include "support/desktop_session.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LoopFileWatch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session_.ok()) << session_.error(); }

    // Runs the main loop with a look at `file` that records what it saw each time; `drive` runs
    // on a thread of its own and the loop ends when it returns. `last` ends the looks once it
    // holds for the text seen.
    std::vector<std::string> looks(const fs::path& file, std::chrono::milliseconds interval,
                                   std::function<void()> drive,
                                   std::function<bool(const std::string&)> last = nullptr) {
        auto seen = std::make_shared<std::vector<std::string>>();
        platform::run_app(
            [&](platform::App& app) {
                platform::look_at_file_from_loop(app, file, interval, [seen, file, last] {
                    seen->push_back(contents(file));
                    return !(last && last(seen->back()));
                });
                std::thread([&app, drive] {
                    drive();
                    app.request_exit(0);
                }).detach();
            },
            [](platform::App&, platform::RunEvent) {});
        return *seen;
    }

    testing::DesktopSession session_;  // the toolkit needs a display; each test has its own
};

TEST_F(LoopFileWatch, AFileWrittenInPiecesIsLookedAtOnlyOnceItsWriterHasClosedIt) {
    testing::TempDir dir("loop-watch-pieces");
    const fs::path file = dir.path() / "server.port";
    // The interval is far beyond the test: only the first look and finished writes count.
    auto seen = looks(file, 60s, [&] {
        std::this_thread::sleep_for(100ms);
        std::FILE* out = std::fopen(file.c_str(), "w");
        for (const char* piece : {"3", "7", "0", "2", "3"}) {
            std::fputs(piece, out);
            std::fflush(out);
            std::this_thread::sleep_for(40ms);
        }
        std::fclose(out);
        std::this_thread::sleep_for(500ms);
    });
    ASSERT_EQ(seen, (std::vector<std::string>{"", "37023"}));
}

TEST_F(LoopFileWatch, ARenameIntoPlaceWakesTheLookAndOtherFilesDoNot) {
    testing::TempDir dir("loop-watch-rename");
    const fs::path file = dir.path() / "server.port";
    auto seen = looks(file, 60s, [&] {
        std::this_thread::sleep_for(100ms);
        std::ofstream(dir.path() / "other.txt") << "not ours";
        std::ofstream(dir.path() / "server.port.tmp") << "41000";
        std::this_thread::sleep_for(100ms);
        fs::rename(dir.path() / "server.port.tmp", file);
        std::this_thread::sleep_for(500ms);
    });
    ASSERT_EQ(seen, (std::vector<std::string>{"", "41000"}));
}

TEST_F(LoopFileWatch, TheIntervalDrivesTheLooksWhereNothingIsWrittenOrTheFolderIsMissing) {
    testing::TempDir dir("loop-watch-interval");
    for (const fs::path file : {dir.path() / "server.port", dir.path() / "missing" / "server.port"}) {
        auto seen = looks(file, 50ms, [] { std::this_thread::sleep_for(600ms); });
        EXPECT_GE(seen.size(), 4u) << file;
    }
}

TEST_F(LoopFileWatch, NoLookFollowsTheOneThatSaidItWasTheLast) {
    testing::TempDir dir("loop-watch-last");
    const fs::path file = dir.path() / "server.port";
    auto seen = looks(
        file, 30ms,
        [&] {
            std::this_thread::sleep_for(100ms);
            std::ofstream(file) << "done";
            std::this_thread::sleep_for(100ms);
            std::ofstream(file) << "again";
            std::this_thread::sleep_for(300ms);
        },
        [](const std::string& text) { return text == "done"; });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "done");
}

}  // namespace
}  // namespace malvek
