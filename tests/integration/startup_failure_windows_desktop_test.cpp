// The built shell under Wine (these tests share its data folder, so they run one at a time with
// the other desktop tests). Where no WebView2 runtime is installed start-up ends with the fatal
// message and status 101, and the server it had already started goes with it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "identity.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "support/built_shell_windows.hpp"
#include "support/standin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path build_dir() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path().parent_path();  // <build>/tests/integration_tests.exe
}

using malvek::testing::environment_block;

struct ShellRun {
    bool ended = false;
    DWORD status = 0;
    std::string error_output;
};

// Runs the shell with its standard error into a pipe; kills it if it has not ended in `limit`.
ShellRun run_shell(const fs::path& exe, const std::wstring& environment, std::chrono::milliseconds limit) {
    ShellRun run;
    malvek::testing::BuiltShell shell(exe, environment);
    if (!shell.started()) return run;
    const auto status = shell.wait(limit);
    run.ended = status.has_value();
    run.status = status.value_or(1);  // one that hangs is ended when `shell` goes
    run.error_output = shell.error_output();
    return run;
}

TEST(WindowsStartupFailure, NoWebViewRuntimeEndsWithStatus101AndTheServerTreeGoes) {
    if (malvek::platform::webview2::find_installed_runtime()) GTEST_SKIP() << "a WebView2 runtime is installed here";
    const fs::path exe = build_dir() / "bin" / "malvek.exe";
    ASSERT_TRUE(fs::exists(exe)) << exe.string();
    ASSERT_TRUE(fs::exists(exe.parent_path() / "app" / "php" / "php.exe")) << "the stand-in server is not in place";

    // The shell keeps its data in the prefix's own LocalAppData; start from a clean folder there.
    auto root = malvek::platform::local_data_root();
    ASSERT_TRUE(root) << root.error().text;
    const fs::path data_dir = *root / std::string(malvek::identity::identifier);
    const fs::path port_file = data_dir / "server.port";
    const fs::path pid_file = data_dir / "storage" / "runtime" / "server.pid";
    std::error_code ignored;
    fs::remove(port_file, ignored);
    fs::remove(pid_file, ignored);

    malvek::testing::TempDir scratch("windows-startup-failure");
    const fs::path pids_file = scratch.path() / "pids";
    // Two descendants as well, one of them detached, so that only the job can catch them all.
    std::wstring environment = environment_block({
        {L"MALVEK_STANDIN_PIDS", pids_file.wstring()},
        {L"MALVEK_STANDIN_MODE", L"children:2"},
    });

    ShellRun run = run_shell(exe, environment, 90s);

    ASSERT_TRUE(run.ended) << "the shell hung; it wrote: " << run.error_output;
    EXPECT_EQ(run.status, 101u) << run.error_output;
    EXPECT_NE(run.error_output.find("failed to create the main window"), std::string::npos) << run.error_output;
    // Wine without a display refuses the window itself; with one, creation gets as far as the webview.
    if (run.error_output.find("cannot create the window") == std::string::npos) {
        EXPECT_NE(run.error_output.find("WebView2"), std::string::npos) << run.error_output;
    }

    auto pids = malvek::testing::wait_for_pids(pids_file, 3, 1s);
    ASSERT_EQ(pids.size(), 3u) << "the server never started, so nothing here was tested: " << run.error_output;
    EXPECT_TRUE(malvek::testing::wait_until_gone(pids, 10s)) << "the server or one of its children outlived the shell";

    // A fatal start-up leaves the port and pid files to the next start, which clears stale ones.
    fs::remove(port_file, ignored);
    fs::remove(pid_file, ignored);
}

// The text of a message box's message (its static control).
std::wstring message_box_text(HWND box) {
    HWND text = GetDlgItem(box, 0xFFFF);
    wchar_t buffer[2048] = L"";
    if (text) GetWindowTextW(text, buffer, 2048);
    return buffer;
}

struct FoundBox {
    DWORD process;
    HWND box = nullptr;
};

// A shell started from a menu has no standard streams: the failure is shown in a dialog titled
// МАЛВЕК, which says what is missing and where to get it; closing it ends the shell with 101.
TEST(WindowsStartupFailure, WithoutStandardStreamsTheFailureShowsInADialog) {
    if (malvek::platform::webview2::find_installed_runtime()) GTEST_SKIP() << "a WebView2 runtime is installed here";
    const fs::path exe = build_dir() / "bin" / "malvek.exe";
    ASSERT_TRUE(fs::exists(exe)) << exe.string();
    std::wstring environment = environment_block({});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // and every one of them none
    PROCESS_INFORMATION shell{};
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                               environment.data(), exe.parent_path().c_str(), &startup, &shell));

    FoundBox found{.process = shell.dwProcessId};
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!found.box && std::chrono::steady_clock::now() < deadline &&
           WaitForSingleObject(shell.hProcess, 100) == WAIT_TIMEOUT) {
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* f = reinterpret_cast<FoundBox*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t title[64] = L"", type[64] = L"";
                GetWindowTextW(window, title, 64);
                GetClassNameW(window, type, 64);
                if (owner == f->process && std::wstring_view(title) == L"\u041C\u0410\u041B\u0412\u0415\u041A" &&
                    std::wstring_view(type) == L"#32770") {
                    f->box = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
    }
    if (!found.box) {
        TerminateProcess(shell.hProcess, 1);
        CloseHandle(shell.hProcess);
        CloseHandle(shell.hThread);
        FAIL() << "no dialog appeared";
    }
    const std::wstring text = message_box_text(found.box);
    EXPECT_NE(text.find(L"WebView2"), std::wstring::npos);
    EXPECT_NE(text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos);
    EXPECT_NE(text.find(L"failed to create the main window"), std::wstring::npos);
    EXPECT_EQ(WaitForSingleObject(shell.hProcess, 0), DWORD(WAIT_TIMEOUT)) << "the shell ended under its dialog";

    PostMessageW(found.box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForSingleObject(shell.hProcess, 10000), DWORD(WAIT_OBJECT_0)) << "closing the dialog did not end it";
    DWORD status = 0;
    GetExitCodeProcess(shell.hProcess, &status);
    EXPECT_EQ(status, 101u);
    CloseHandle(shell.hProcess);
    CloseHandle(shell.hThread);
}

// A second shell while one runs for the same data directory: it hands over and ends with 0 at
// once, without a server of its own; the first keeps running.
TEST(WindowsSingleInstance, ASecondShellHandsOverToTheFirstAndEnds) {
    const fs::path exe = build_dir() / "bin" / "malvek.exe";
    ASSERT_TRUE(fs::exists(exe)) << exe.string();
    malvek::testing::TempDir scratch("windows-single-instance");
    const fs::path first_pids = scratch.path() / "first-pids";
    const fs::path second_pids = scratch.path() / "second-pids";

    // The first shell waits for a server that never reports its port.
    std::wstring first_environment = environment_block({
        {L"MALVEK_STANDIN_PIDS", first_pids.wstring()},
        {L"MALVEK_STANDIN_MODE", L"never-ready"},
    });
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION first{};
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                               first_environment.data(), exe.parent_path().c_str(), &startup, &first));
    auto first_server = malvek::testing::wait_for_pids(first_pids, 1, 20s);
    ASSERT_EQ(first_server.size(), 1u) << "the first shell started no server";

    const auto started = std::chrono::steady_clock::now();
    ShellRun second = run_shell(exe, environment_block({{L"MALVEK_STANDIN_PIDS", second_pids.wstring()}}), 20s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(second.ended) << second.error_output;
    EXPECT_EQ(second.status, 0u) << second.error_output;
    EXPECT_NE(second.error_output.find("the shell already runs for this user"), std::string::npos)
        << second.error_output;
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(fs::exists(second_pids)) << "the second shell started a server";
    EXPECT_EQ(WaitForSingleObject(first.hProcess, 0), DWORD(WAIT_TIMEOUT)) << "the first shell ended";

    TerminateProcess(first.hProcess, 1);
    WaitForSingleObject(first.hProcess, INFINITE);
    CloseHandle(first.hProcess);
    CloseHandle(first.hThread);
    EXPECT_TRUE(malvek::testing::wait_until_gone(first_server, 10s)) << "the job let the server outlive its shell";
}

}  // namespace
