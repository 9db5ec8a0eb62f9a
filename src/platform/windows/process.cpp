// The server's launch on Windows: CreateProcessW without a window, its output into two pipes, and
// a job object that ends the whole tree when its last handle closes.
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/std_stream.hpp"
#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/system_error.hpp"
#include "base/command_line.hpp"

namespace malvek::platform {

namespace {

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE value) : h(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
    Handle(Handle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        reset();
        h = std::exchange(other.h, nullptr);
        return *this;
    }
    ~Handle() { reset(); }
    void reset() {
        if (h) CloseHandle(h);
        h = nullptr;
    }
    HANDLE release() { return std::exchange(h, nullptr); }
};

std::string last_error_text() { return win::win32_error_text(GetLastError()); }

// A pipe whose write end a child may inherit; the read end is never inheritable.
bool make_child_output_pipe(Handle& read_end, Handle& write_end) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) return false;
    read_end = Handle(r);
    write_end = Handle(w);
    return SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

// Environment names compare without regard to case, as Windows treats them.
std::wstring upper(std::wstring_view s) {
    std::wstring out(s);
    for (auto& c : out) c = wchar_t(std::towupper(c));
    return out;
}

// The shell's environment with the overrides set, as a sorted UTF-16 block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::map<std::wstring, std::wstring> entries;  // upper-cased name -> "Name=value"
    if (LPWCH block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            std::wstring_view entry(p);
            // Names may begin with "=" (the per-drive folders): look for the separator after it.
            auto eq = entry.find(L'=', 1);
            if (eq == std::wstring_view::npos) continue;
            entries[upper(entry.substr(0, eq))] = std::wstring(entry);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : overrides) {
        std::wstring wname = utf8_to_wide(name);
        entries[upper(wname)] = wname + L"=" + utf8_to_wide(value);
    }
    std::wstring out;
    for (const auto& [key, entry] : entries) {
        out += entry;
        out += L'\0';
    }
    if (entries.empty()) out += L'\0';
    out += L'\0';
    return out;
}

// Runs the system's taskkill, found by its full System32 path so that no search can pick up a
// program from the application's folder, and waits for it. Its output is read and dropped.
void run_taskkill_tree(DWORD pid) {
    wchar_t system_dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring program = std::wstring(system_dir, n) + L"\\taskkill.exe";
    std::wstring line = L"\"" + program + L"\" /F /T /PID " + std::to_wstring(pid);

    Handle out_read, out_write;
    if (!make_child_output_pipe(out_read, out_write)) return;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                               0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.h;
    si.hStdOutput = out_write.h;
    si.hStdError = out_write.h;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return;
    out_write.reset();
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(out_read.h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

class WindowsServer final : public ServerProcess {
public:
    WindowsServer(PROCESS_INFORMATION info, Handle job) : process_(info.hProcess), thread_(info.hThread), job_(std::move(job)) {}
    bool has_job() const override { return job_.h != nullptr; }
    std::uint32_t pid() const override { return GetProcessId(process_.h); }

    void kill_tree() override {
        if (job_.h) {
            bool ended = TerminateJobObject(job_.h, 0);
            job_.reset();
            if (ended) return;
        }
        run_taskkill_tree(GetProcessId(process_.h));
        TerminateProcess(process_.h, 1);
    }
    void wait() override { WaitForSingleObject(process_.h, INFINITE); }
    std::optional<ServerExit> wait_for_exit(std::chrono::milliseconds limit) override {
        if (WaitForSingleObject(process_.h, DWORD(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_.h, &code);
        return ServerExit{.code = int(code)};
    }

private:
    Handle process_;
    Handle thread_;
    Handle job_;
};

void report_job_failure(const char* call) {
    write_standard_stream(StandardStream::error, std::string("[malvek-server] ") + call + " failed\n");
}

// Binds the process to a new job that kills it, and all it starts, when its last handle closes.
Handle make_job(HANDLE process, JobFault fault) {
    Handle job(fault == JobFault::create ? nullptr : CreateJobObjectW(nullptr, nullptr));
    if (!job.h) {
        report_job_failure("CreateJobObjectW");
        return {};
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (fault == JobFault::set_limits ||
        !SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        report_job_failure("SetInformationJobObject");
        return {};
    }
    if (fault == JobFault::assign || !AssignProcessToJobObject(job.h, process)) {
        report_job_failure("AssignProcessToJobObject");
        return {};
    }
    return job;
}

}  // namespace

std::optional<int> run_helper_mode_if_requested(int, char**) { return std::nullopt; }

void PipeReader::close() {
    if (handle_ != -1 && handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

Result<std::size_t> PipeReader::read(std::span<char> buffer) {
    DWORD got = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), DWORD(std::min<std::size_t>(buffer.size(), 1 << 30)),
                 &got, nullptr))
        return std::size_t(got);
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE) return std::size_t(0);  // every writer has closed it
    return fail(win::win32_error_text(error));
}

Result<LaunchedServer> launch_server(const ServerCommand& command, JobFault fault) {
    Handle out_read, out_write, err_read, err_write;
    if (!make_child_output_pipe(out_read, out_write) || !make_child_output_pipe(err_read, err_write))
        return fail(last_error_text());
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                               nullptr));
    if (!null_in.h) return fail(last_error_text());

    // Only these three handles reach the server, whatever else the shell has made inheritable.
    HANDLE inherited[] = {null_in.h, out_write.h, err_write.h};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_storage(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return fail(last_error_text());
    bool listed =
        UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = listed ? sizeof si : sizeof si.StartupInfo;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.h;
    si.StartupInfo.hStdOutput = out_write.h;
    si.StartupInfo.hStdError = err_write.h;
    si.lpAttributeList = listed ? attrs : nullptr;

    std::wstring program = command.program.native();
    std::wstring line = utf8_to_wide(quote_command_line(wide_to_utf8(program), command.args));
    std::wstring env = environment_block(command.environment);
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    PROCESS_INFORMATION info{};
    BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                                  command.working_dir.c_str(), &si.StartupInfo, &info);
    DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!created) return fail(win::win32_error_text(error));

    // The server holds its own copies of the write ends; the pipes end when its processes end.
    out_write.reset();
    err_write.reset();
    Handle job = make_job(info.hProcess, fault);
    return LaunchedServer{std::make_unique<WindowsServer>(info, std::move(job)),
                          PipeReader(reinterpret_cast<std::intptr_t>(out_read.release())),
                          PipeReader(reinterpret_cast<std::intptr_t>(err_read.release()))};
}

}  // namespace malvek::platform
#endif
