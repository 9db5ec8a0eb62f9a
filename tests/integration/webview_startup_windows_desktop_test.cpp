// The built shell's whole start-up under Wine (file watch, readiness, window, tray) against the
// stand-in runtime as a fixed-version runtime, with the controller answering as a real runtime
// may: at once, after an ordinary wait, after a slow first run, after failures, or never. Start-up
// runs once whatever the webview takes: one controller request per try, one main window, shown.
// These tests share the prefix's data folder with the other desktop tests, so they run one at a time.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "identity.hpp"
#include "platform/paths.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "support/built_shell_windows.hpp"
#include "support/standin.hpp"
#include "support/windows_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using malvek::testing::BuiltShell;

struct RuntimeTiming {
    const char* name;              // the test's name
    const wchar_t* controller_ms;  // each controller answer's delay, or "never"
    const wchar_t* results;        // the first answers' HRESULTs
    bool shown;                    // the window comes up; else start-up fails with 101
    int requests;                  // controller requests in all
    const char* message;           // what a failed start-up says
};

class WebViewStartup : public testing::TestWithParam<RuntimeTiming> {};

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_of(const std::string& text, const std::string& line) {
    int n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

TEST_P(WebViewStartup, StartUpRunsOnceWhateverTheWebViewTakes) {
    const RuntimeTiming& c = GetParam();
    if (!malvek::testing::desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    const fs::path exe = malvek::testing::built_shell_path();
    ASSERT_TRUE(fs::exists(exe)) << exe.string();

    // A start from clean files: no port or pid file left by an earlier shell.
    auto root = malvek::platform::local_data_root();
    ASSERT_TRUE(root) << root.error().text;
    const fs::path data_dir = *root / std::string(malvek::identity::identifier);
    std::error_code ignored;
    fs::remove(data_dir / "server.port", ignored);
    fs::remove(data_dir / "storage" / "runtime" / "server.pid", ignored);

    malvek::testing::TempDir scratch(std::string("webview-startup-") + c.name);
    const fs::path runtime = scratch.path() / "runtime";
    const fs::path dll = malvek::platform::webview2::embedded_browser_dll(runtime);
    fs::create_directories(dll.parent_path());
    fs::copy_file(fs::path(MALVEK_STANDIN_WEBVIEW2_RUNTIME), dll, fs::copy_options::overwrite_existing);
    const fs::path record = scratch.path() / "calls.txt";

    BuiltShell shell(exe, malvek::testing::environment_block({
                              {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime.wstring()},
                              {L"MALVEK_STANDIN_WEBVIEW2_RECORD", record.wstring()},
                              {L"MALVEK_STANDIN_WEBVIEW2_ENVIRONMENT_MS", L"50"},
                              {L"MALVEK_STANDIN_WEBVIEW2_CONTROLLER_MS", c.controller_ms},
                              {L"MALVEK_STANDIN_WEBVIEW2_CONTROLLER_RESULTS", c.results},
                          }));
    ASSERT_TRUE(shell.started()) << "CreateProcessW failed: " << shell.start_error();

    if (c.shown) {
        malvek::testing::ShellWindows windows;
        const auto deadline = std::chrono::steady_clock::now() + 40s;
        while (windows.shown.empty() && std::chrono::steady_clock::now() < deadline && !shell.wait(50ms)) {
            windows = malvek::testing::shell_windows_of(shell.pid());
        }
        ASSERT_EQ(windows.shown.size(), 1u) << "calls: " << read_all(record) << "\nshell: " << shell.error_output();
        EXPECT_EQ(windows.all.size(), 1u) << "hidden windows besides the shown one";
        // Closing the main window ends the shell normally.
        PostMessageW(windows.shown.front(), WM_CLOSE, 0, 0);
        auto status = shell.wait(30s);
        ASSERT_TRUE(status) << "the shell did not end after its window was closed";
        EXPECT_EQ(*status, 0u) << shell.error_output();
        EXPECT_EQ(count_of(read_all(record), "visible|1\n"), 1) << read_all(record);
    } else {
        auto status = shell.wait(110s);
        ASSERT_TRUE(status) << "the shell hangs: " << shell.error_output();
        EXPECT_EQ(*status, 101u) << shell.error_output();
        const std::string said = shell.error_output();
        EXPECT_NE(said.find("failed to create the main window"), std::string::npos) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(said.find("did not become ready"), std::string::npos) << said;
        EXPECT_EQ(malvek::testing::shell_windows_of(shell.pid()).all.size(), 0u);
    }
    const std::string calls = read_all(record);
    EXPECT_EQ(count_of(calls, "runtime|"), 1) << calls;
    EXPECT_EQ(count_of(calls, "controller|request\n"), c.requests) << calls;
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, WebViewStartup,
    testing::Values(
        RuntimeTiming{"AtOnce", L"0", L"", true, 1, ""},
        RuntimeTiming{"After200ms", L"200", L"", true, 1, ""},
        RuntimeTiming{"After1500ms", L"1500", L"", true, 1, ""},
        RuntimeTiming{"After5000ms", L"5000", L"", true, 1, ""},
        // The runtime's advice: a failure other than E_ABORT and the invalid state may pass when
        // the controller is asked for again.
        RuntimeTiming{"FirstRequestNotFoundThenMade", L"200", L"0x80070490,0", true, 2, ""},
        RuntimeTiming{"FailingEveryTimeGivesUpAfterThreeTries", L"100",
                      L"0x80070490,0x80070490,0x80070490,0x80070490", false, 3, "0x80070490"},
        RuntimeTiming{"AbortedIsNotAskedAgain", L"100", L"0x80004004", false, 1, "0x80004004"},
        RuntimeTiming{"NeverAnsweringEndsAtTheWebViewLimit", L"never", L"", false, 1,
                      "did not create the webview within 60 seconds"}),
    [](const testing::TestParamInfo<RuntimeTiming>& info) { return std::string(info.param.name); });

}  // namespace
