/*
 * Starts the shell as a child process with its standard error on a pipe, and finds the windows it
 * has opened. The constructor launches the process and a reader thread; the thread gathers the
 * pipe's bytes under a lock, and error_output copies them out. Two atomic flags join the sides:
 * stop_ tells the reader to give up, reader_done_ tells that it has returned. The destructor ends
 * the process before it stops the reader, and closes the handles last.
 */
#ifdef _WIN32
#include "support/built_shell_windows.hpp"

#include <cwchar>

namespace malvek::testing {

std::wstring environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
    std::wstring block;
    if (wchar_t* current = GetEnvironmentStringsW()) {
        // The entries lie end to end, each with its own null; an empty one marks the end.
        for (const wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
            std::wstring_view text(entry);
            bool replaced = false;
            for (const auto& [name, value] : extra) {
                // Names match whatever their case, and only as a whole: with PATH in `extra`,
                // "Path=C:\x" is replaced, while "PATHEXT=.EXE" stays because its fifth character
                // is not "=".
                replaced = replaced || (text.size() > name.size() && text[name.size()] == L'=' &&
                                        CompareStringOrdinal(text.data(), int(name.size()), name.data(),
                                                             int(name.size()), TRUE) == CSTR_EQUAL);
            }
            if (!replaced) block.append(text).push_back(L'\0');
        }
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : extra) block.append(name + L"=" + value).push_back(L'\0');
    // A second null, after the last entry's own, ends the block.
    block.push_back(L'\0');
    return block;
}

std::filesystem::path built_shell_path() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path().parent_path() / "bin" / "malvek.exe";  // <build>/tests/x.exe
}

BuiltShell::BuiltShell(const std::filesystem::path& exe, const std::wstring& environment) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end_, &write_end, &inherit, 0)) return;
    // Both ends were created inheritable; the child is to get only the write end.
    SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
    HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in;
    startup.hStdOutput = null_out;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets a buffer of its own. The quotes
    // keep a path with spaces as one argument.
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    std::wstring env = environment;
    if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                       exe.parent_path().c_str(), &startup, &process)) {
        process_ = process.hProcess;
        pid_ = process.dwProcessId;
        CloseHandle(process.hThread);
    } else {
        start_error_ = GetLastError();
    }
    // While this process held a write end, the pipe would never count as closed and the reader
    // would not see its end. If the start failed, no writer is left and the reader returns at
    // once.
    CloseHandle(write_end);
    CloseHandle(null_in);
    CloseHandle(null_out);
    // Reads until every writer has closed the pipe (the shell and whatever inherited it), or
    // until told to stop: a survivor holding the pipe must not hang the test.
    reader_ = std::thread([this] {
        // Sets the flag on every way out of the loop.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } done{reader_done_};
        for (;;) {
            DWORD available = 0;
            // Peeking does not block as a read on an empty pipe would, so stop_ gets looked at
            // about every 10 ms. It is looked at only when the pipe is empty: bytes already
            // waiting are read first.
            if (!PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr)) return;
            if (available == 0) {
                if (stop_) return;
                Sleep(10);
                continue;
            }
            std::string buffer(available, '\0');
            DWORD n = 0;
            if (!ReadFile(read_end_, buffer.data(), available, &n, nullptr)) return;
            std::lock_guard held(lock_);
            error_.append(buffer, 0, n);
        }
    });
}

BuiltShell::~BuiltShell() {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    if (process_) WaitForSingleObject(process_, 10000);
    // The reader uses read_end_, so it must be joined before that handle is closed. It was never
    // started if the pipe could not be made.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    CloseHandle(read_end_);
    if (process_) CloseHandle(process_);
}

std::optional<DWORD> BuiltShell::wait(std::chrono::milliseconds limit) {
    // Also gives nothing when the shell never started. A limit of 0 only asks whether it has
    // ended.
    if (!process_ || WaitForSingleObject(process_, DWORD(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return status;
}

std::string BuiltShell::error_output() {
    // Once the shell has ended, the reader reads to the pipe's end (every writer gone) before the
    // answer; a survivor holding the pipe is given 5 s.
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!reader_done_ && std::chrono::steady_clock::now() < until) Sleep(10);
    }
    // Taken only after the waiting, since the reader needs the lock to append.
    std::lock_guard held(lock_);
    return error_;
}

ShellWindows shell_windows_of(DWORD pid) {
    struct Search {
        DWORD pid;
        ShellWindows found;
    } search{pid, {}};
    // The callback captures nothing, so its state travels as the LPARAM. A pointer to the local is
    // enough: EnumWindows returns only after its last callback.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            // TRUE goes on to the next window, here and below; FALSE would end the search early.
            if (owner != s->pid || wcscmp(name, L"MalvekShellWindow") != 0) return TRUE;
            s->found.all.push_back(window);
            if (IsWindowVisible(window)) s->found.shown.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace malvek::testing
#endif
