/*
 * Hands over from one shell process to its successor through an environment variable that holds
 * the old process id. relaunch_shell sets it just long enough for the child to inherit it.
 * wait_for_replaced_shell reads and clears it in the new process, waits for the old one to end and
 * terminates it when the patience runs out. Without the variable the wait returns at once.
 */
#include "platform/relaunch.hpp"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "base/command_line.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform {

Result<> relaunch_shell(const std::vector<std::string>& args) {
    auto exe = executable_path();
    if (!exe) return std::unexpected(exe.error());
    auto exe_text = path_to_utf8(*exe);
    if (!exe_text) return fail("the executable's path is not valid Unicode");

    // The child inherits this environment with the variable set; this process ends right after.
    SetEnvironmentVariableW(utf8_to_wide(replaced_shell_variable).c_str(),
                            std::to_wstring(GetCurrentProcessId()).c_str());
    // CreateProcessW may write into its command line, so this has to be a mutable string.
    std::wstring command_line = utf8_to_wide(quote_command_line(*exe_text, args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    BOOL made = CreateProcessW(exe->c_str(), command_line.data(), nullptr, nullptr, FALSE,
                               CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &info);
    // The first call fails when this process's job forbids breaking away, so the second one lets
    // the child stay in the job.
    if (!made) made = CreateProcessW(exe->c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                     CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
    // Read before the variable is cleared, since that call can overwrite the last error.
    DWORD error = made ? 0 : GetLastError();
    SetEnvironmentVariableW(utf8_to_wide(replaced_shell_variable).c_str(), nullptr);
    if (!made) return fail(win::win32_error_text(error));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

void wait_for_replaced_shell(std::chrono::milliseconds patience) {
    const std::wstring name = utf8_to_wide(replaced_shell_variable);
    wchar_t text[32] = L"";
    if (GetEnvironmentVariableW(name.c_str(), text, 32) == 0) return;
    SetEnvironmentVariableW(name.c_str(), nullptr);  // the server and later relaunches must not inherit it
    const DWORD replaced = DWORD(std::wcstoul(text, nullptr, 10));
    // wcstoul gives 0 for text that does not start with a number.
    if (replaced == 0) return;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, replaced);
    if (!process) return;  // already gone
    if (WaitForSingleObject(process, DWORD(patience.count())) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, DWORD(replaced_shell_end_limit.count()));
    }
    CloseHandle(process);
}

}  // namespace malvek::platform
