#pragma once
// The built shell (bin/malvek.exe) started under Wine by a test, its standard error read into a
// string, with an environment of the test's choosing on top of the test's own.
#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace malvek::testing {

// This process's environment with `extra` set on top, as a CreateProcessW block.
std::wstring environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& extra);

// <build>/bin/malvek.exe, beside this test binary's folder.
std::filesystem::path built_shell_path();

class BuiltShell {
public:
    BuiltShell(const std::filesystem::path& exe, const std::wstring& environment);
    ~BuiltShell();  // ends the shell if it still runs
    BuiltShell(const BuiltShell&) = delete;
    BuiltShell& operator=(const BuiltShell&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD start_error() const { return start_error_; }  // why it did not start
    DWORD pid() const { return pid_; }
    // Its exit status once it has ended within `limit`; nothing while it still runs.
    std::optional<DWORD> wait(std::chrono::milliseconds limit);
    // What it wrote to standard error so far (all of it once wait has seen it end).
    std::string error_output();

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    DWORD start_error_ = 0;
    HANDLE read_end_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reader_done_{false};
    std::thread reader_;
    std::mutex lock_;
    std::string error_;
};

// The top-level windows of the shell's window class that process `pid` has: all, and those shown.
struct ShellWindows {
    std::vector<HWND> all;
    std::vector<HWND> shown;
};
ShellWindows shell_windows_of(DWORD pid);

}  // namespace malvek::testing
#endif
