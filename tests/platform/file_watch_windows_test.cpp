// The folder watch that wakes the readiness wait: a port file written in place wakes it only once
// its writer has let go of it, one renamed into place at once, and the limit always holds.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/file_watch.hpp"
#include "support/standin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file opened for writing as the C runtime opens one (others may read and write it too).
HANDLE open_for_writing(const fs::path& file, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
    return CreateFileW(file.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

void write_piece(HANDLE file, std::string_view piece) {
    DWORD written = 0;
    WriteFile(file, piece.data(), DWORD(piece.size()), &written, nullptr);
    FlushFileBuffers(file);
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileWatch, AFileWrittenInPiecesWakesTheWaitOnlyOnceItsWriterHasClosedIt) {
    malvek::testing::TempDir dir("watch-pieces");
    const fs::path port_file = dir.path() / "server.port";
    auto watch = malvek::platform::watch_file(port_file);
    ASSERT_TRUE(watch);

    std::atomic<bool> closing = false;
    std::atomic<Clock::rep> closed_at = 0;
    std::thread writer([&] {
        std::this_thread::sleep_for(100ms);
        HANDLE file = open_for_writing(port_file);
        if (file == INVALID_HANDLE_VALUE) return;
        for (char digit : std::string("37023")) {  // "3", "37", ... each flushed, the file kept open
            write_piece(file, std::string(1, digit));
            std::this_thread::sleep_for(150ms);
        }
        closed_at = Clock::now().time_since_epoch().count();
        closing = true;
        CloseHandle(file);
    });
    watch->wait_for_change(15s);
    const auto woke = Clock::now();
    const bool writer_was_done = closing;
    const std::string seen = contents(port_file);
    writer.join();

    ASSERT_NE(closed_at.load(), 0) << "the writer could not open the file";
    EXPECT_TRUE(writer_was_done) << "woken while the writer still held the file, which then held \"" << seen
                                 << "\"";
    EXPECT_EQ(seen, "37023");
    EXPECT_LT(woke - Clock::time_point(Clock::duration(closed_at.load())), 5s) << "not woken by the close";
}

// Written beside the port file and renamed over it: the rename wakes the wait, also when the new
// file's writer still holds it; the temporary file's own writes do not.
TEST(FileWatch, ARenameIntoPlaceWakesTheWaitAtOnce) {
    struct Case {
        const char* what;
        bool replaces_an_old_file;
        bool writer_keeps_it_open;
    };
    const Case cases[] = {
        {"written, closed, then renamed over the old file", true, false},
        {"renamed into place while its writer still holds it", false, true},
    };
    for (const auto& c : cases) {
        malvek::testing::TempDir dir("watch-rename");
        const fs::path port_file = dir.path() / "server.port";
        const fs::path written = dir.path() / "server.port.new";
        if (c.replaces_an_old_file) std::ofstream(port_file) << "1";
        auto watch = malvek::platform::watch_file(port_file);
        ASSERT_TRUE(watch) << c.what;

        std::atomic<bool> renamed = false, closed = false;
        std::atomic<Clock::rep> renamed_at = 0;
        std::thread writer([&] {
            HANDLE file = open_for_writing(written, FILE_SHARE_READ | FILE_SHARE_DELETE);
            if (file == INVALID_HANDLE_VALUE) return;
            write_piece(file, "37023");
            if (!c.writer_keeps_it_open) {
                CloseHandle(file);
                file = INVALID_HANDLE_VALUE;
            }
            std::this_thread::sleep_for(300ms);
            renamed_at = Clock::now().time_since_epoch().count();
            renamed = true;
            if (!MoveFileExW(written.c_str(), port_file.c_str(), MOVEFILE_REPLACE_EXISTING)) renamed_at = -1;
            if (file != INVALID_HANDLE_VALUE) {
                std::this_thread::sleep_for(6s);
                closed = true;
                CloseHandle(file);
            }
        });
        watch->wait_for_change(15s);
        const auto woke = Clock::now();
        const bool woke_after_rename = renamed, woke_after_close = closed;
        writer.join();

        ASSERT_GT(renamed_at.load(), 0) << c.what << ": the file could not be written or renamed";
        EXPECT_TRUE(woke_after_rename) << c.what << ": woken by the other file";
        EXPECT_LT(woke - Clock::time_point(Clock::duration(renamed_at.load())), 5s)
            << c.what << ": not woken by the rename";
        EXPECT_FALSE(woke_after_close) << c.what << ": the rename waited for the writer";
        EXPECT_EQ(contents(port_file), "37023") << c.what;
    }
}

// A writer that keeps writing and never lets go: each change is refused, and the wait still ends
// at its limit rather than at the next change or never.
TEST(FileWatch, AWriterThatNeverLetsGoLeavesTheWaitToItsLimit) {
    malvek::testing::TempDir dir("watch-held");
    const fs::path port_file = dir.path() / "server.port";
    auto watch = malvek::platform::watch_file(port_file);
    ASSERT_TRUE(watch);

    HANDLE file = open_for_writing(port_file);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        while (!done) {
            write_piece(file, "3");
            std::this_thread::sleep_for(40ms);
        }
    });
    const auto started = Clock::now();
    watch->wait_for_change(800ms);
    const auto took = Clock::now() - started;
    done = true;
    writer.join();
    CloseHandle(file);

    EXPECT_GE(took, 700ms) << "woken by a write while the writer held the file";
    EXPECT_LT(took, 4s) << "the limit did not end the wait";
}

}  // namespace
