// A shell started again waits until the old shell's browser has let go of the webview's
// user-data folder (its lock held open without sharing), within a limit.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/windows/webview_user_data.hpp"
#include "support/standin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using malvek::platform::win::user_data_lock;
using malvek::platform::win::wait_until_user_data_is_free;

// Holds the folder's lock as a browser process does, until told to let go.
HANDLE hold_lock(const fs::path& folder) {
    fs::create_directories(user_data_lock(folder).parent_path());
    return CreateFileW(user_data_lock(folder).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WebViewUserData, AFolderNobodyHoldsIsFreeAtOnce) {
    malvek::testing::TempDir dir("user-data-free");
    EXPECT_TRUE(wait_until_user_data_is_free(dir.path() / "never used", 0ms)) << "no lock at all";
    HANDLE lock = hold_lock(dir.path());
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    CloseHandle(lock);
    EXPECT_TRUE(wait_until_user_data_is_free(dir.path(), 0ms)) << "a lock left behind by a browser that ended";
}

TEST(WebViewUserData, TheWaitEndsWhenTheOldBrowserLetsGo) {
    malvek::testing::TempDir dir("user-data-released");
    HANDLE lock = hold_lock(dir.path());
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    std::atomic<bool> let_go{false};
    std::thread old_browser([&] {
        std::this_thread::sleep_for(300ms);
        let_go = true;
        CloseHandle(lock);
    });
    const bool free = wait_until_user_data_is_free(dir.path(), 30s);
    const bool after_release = let_go.load();
    old_browser.join();
    EXPECT_TRUE(free);
    EXPECT_TRUE(after_release) << "the wait ended while the folder was still held";
}

TEST(WebViewUserData, AFolderStillHeldAfterTheLimitIsReported) {
    malvek::testing::TempDir dir("user-data-held");
    HANDLE lock = hold_lock(dir.path());
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(wait_until_user_data_is_free(dir.path(), 200ms));
    CloseHandle(lock);
}

}  // namespace
