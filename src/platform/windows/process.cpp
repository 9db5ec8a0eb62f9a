// The server's launch on Windows: CreateProcessW without a window, its output into two pipes, and
// a job object that ends the whole tree when its last handle closes. The server is in the job from
// its first instruction, so nothing it starts can escape it.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/command_line.hpp"
#include "platform/process.hpp"
#include "platform/std_stream.hpp"
#include "platform/text.hpp"
#include "platform/windows/listener_owner.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/server_launch.hpp"
#include "platform/windows/wide_text.hpp"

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

// How long the shell waits for taskkill before it goes on without it.
constexpr DWORD taskkill_limit_ms = 5000;

// Runs the system's taskkill on `pid`'s tree, found by its full System32 path so that no search
// can pick up a program from the application's folder, and waits for it within its limit. Its
// output goes to the null device.
void run_taskkill_tree(DWORD pid) {
    wchar_t system_dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring program = std::wstring(system_dir, n) + L"\\taskkill.exe";
    std::wstring line = L"\"" + program + L"\" /F /T /PID " + std::to_wstring(pid);

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_device.h) return;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_device.h;
    si.hStdOutput = null_device.h;
    si.hStdError = null_device.h;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return;
    if (WaitForSingleObject(pi.hProcess, taskkill_limit_ms) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

DWORD milliseconds_for_wait(std::chrono::milliseconds limit) {
    return DWORD(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
}

// The server in its job (or alone, when the job could not be set up). The job ends the tree;
// taskkill and TerminateProcess are the shell's own means for what is left.
class WindowsServer final : public ServerProcess {
public:
    WindowsServer(PROCESS_INFORMATION info, Handle job)
        : process_(info.hProcess), thread_(info.hThread), has_job_(job.h != nullptr), job_(std::move(job)) {}
    bool has_job() const override { return has_job_; }
    std::uint32_t pid() const override { return GetProcessId(process_.h); }
    Result<ListenerOwner> listener_owner(std::uint16_t port) const override {
        return win::listener_in_job(job_.h, GetProcessId(process_.h), port);
    }

    void end_tree() override {
        if (terminate_job()) return;
        run_taskkill_tree(GetProcessId(process_.h));
        TerminateProcess(process_.h, 1);
    }

    bool wait_for_tree_end(std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + std::min(limit, std::chrono::milliseconds(INFINITE - 1));
        if (WaitForSingleObject(process_.h, milliseconds_for_wait(limit)) != WAIT_OBJECT_0) return false;
        // The job's other processes end a little after the call that ends them.
        for (;;) {
            if (job_processes().empty()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            Sleep(10);
        }
    }

    void kill_remaining() override {
        TerminateProcess(process_.h, 1);
        for (DWORD pid : job_processes()) {
            Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
            if (process.h) TerminateProcess(process.h, 1);
        }
    }

    std::string describe_remaining() override {
        std::string text;
        std::vector<DWORD> pids = job_processes();
        if (WaitForSingleObject(process_.h, 0) != WAIT_OBJECT_0 && std::ranges::find(pids, pid()) == pids.end())
            pids.insert(pids.begin(), pid());
        for (DWORD pid : pids) {
            if (!text.empty()) text += ", ";
            text += std::to_string(pid) + " (" + image_name(pid) + ")";
        }
        return text.empty() ? "none listed" : text;
    }

    std::optional<ServerExit> wait_for_exit(std::chrono::milliseconds limit) override {
        // Waiting on the handle consumes nothing: the other primitives still find it.
        if (WaitForSingleObject(process_.h, milliseconds_for_wait(limit)) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.h, &code)) return std::nullopt;
        // What the server started ends with it, before anyone hears of its end.
        terminate_job();
        return ServerExit{.code = int(code), .signal = 0};
    }

private:
    // Ends every process of the job; true when this or an earlier call did. The job stays open,
    // so that what it still holds can be listed.
    bool terminate_job() {
        std::lock_guard lock(job_lock_);
        if (job_.h && !job_ended_) job_ended_ = TerminateJobObject(job_.h, 0);
        return job_ended_;
    }

    // The processes the job still holds, the server's included while it runs.
    std::vector<DWORD> job_processes() {
        std::lock_guard lock(job_lock_);
        if (!job_.h) return {};
        struct {
            JOBOBJECT_BASIC_PROCESS_ID_LIST list;
            ULONG_PTR more[255];
        } ids{};
        ids.list.NumberOfAssignedProcesses = 256;
        if (!QueryInformationJobObject(job_.h, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return {};
        std::vector<DWORD> pids;
        for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) pids.push_back(DWORD(ids.list.ProcessIdList[i]));
        return pids;
    }

    static std::string image_name(DWORD pid) {
        Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        wchar_t path[MAX_PATH * 2];
        DWORD size = DWORD(std::size(path));
        if (!process.h || !QueryFullProcessImageNameW(process.h, 0, path, &size)) return "?";
        std::wstring_view name(path, size);
        if (auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
        return wide_to_utf8(std::wstring(name));
    }

    Handle process_;
    Handle thread_;
    const bool has_job_;
    std::mutex job_lock_;  // the exit watcher and the stop may reach the job at once
    Handle job_;
    bool job_ended_ = false;
};

void report_job_failure(const char* call) {
    write_standard_stream(StandardStream::error, std::string("[malvek-server] ") + call + " failed\n");
}

// A new job that kills every process in it when its last handle closes; none when that fails.
Handle make_job(JobFault fault) {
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
    return job;
}

#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST ProcThreadAttributeValue(13, FALSE, TRUE, FALSE)
#endif

// The start-up attributes of the server: the handles it inherits, and the job it starts in where
// the system can do that (Windows 10 and later).
class StartupAttributes {
public:
    StartupAttributes(std::span<HANDLE> inherited, HANDLE* job) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 2, 0, &size)) {
            list_ = nullptr;
            return;
        }
        handles_listed_ = UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                    inherited.size_bytes(), nullptr, nullptr);
        job_listed_ = job && UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, job, sizeof(HANDLE),
                                                       nullptr, nullptr);
    }
    ~StartupAttributes() {
        if (list_) DeleteProcThreadAttributeList(list_);
    }
    StartupAttributes(const StartupAttributes&) = delete;
    StartupAttributes& operator=(const StartupAttributes&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return handles_listed_ || job_listed_ ? list_ : nullptr; }
    bool job_listed() const { return job_listed_; }

private:
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool handles_listed_ = false;
    bool job_listed_ = false;
};

// Whether `process` runs inside `job`.
bool in_job(HANDLE process, HANDLE job) {
    BOOL inside = FALSE;
    return IsProcessInJob(process, job, &inside) && inside;
}

}  // namespace

void PipeReader::close() {
    if (handle_ != -1 && handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

Result<std::size_t> PipeReader::read(std::span<char> buffer) {
    const DWORD wanted = DWORD(std::min<std::size_t>(buffer.size(), 1 << 30));
    for (;;) {
        DWORD got = 0;
        // A writer's zero-byte WriteFile completes a read with nothing: not the end of the stream.
        if (ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), wanted, &got, nullptr)) {
            if (got > 0 || wanted == 0) return std::size_t(got);
            continue;
        }
        break;
    }
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE) return std::size_t(0);  // every writer has closed it
    return fail(win::win32_error_text(error));
}

namespace {

Result<LaunchedServer> launch(const ServerCommand& command, JobFault fault, bool job_at_creation_allowed) {
    Handle out_read, out_write, err_read, err_write;
    if (!make_child_output_pipe(out_read, out_write) || !make_child_output_pipe(err_read, err_write))
        return fail(last_error_text());
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                               nullptr));
    if (!null_in.h) return fail(last_error_text());

    Handle job = make_job(fault);
    // Only these three handles reach the server, whatever else the shell has made inheritable.
    HANDLE inherited[] = {null_in.h, out_write.h, err_write.h};
    HANDLE job_handle = job.h;
    const bool assign_fails = fault == JobFault::assign;

    std::wstring program = command.program.native();
    std::wstring line = utf8_to_wide(quote_command_line(wide_to_utf8(program), command.args));
    std::wstring env = environment_block(command.environment);
    auto create = [&](bool with_job_list, DWORD& error) -> std::optional<PROCESS_INFORMATION> {
        StartupAttributes attributes(inherited, with_job_list ? &job_handle : nullptr);
        // Where the job cannot be named at creation, the server waits suspended until it is in.
        const bool job_at_creation = with_job_list && attributes.job_listed();
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = attributes.list() ? sizeof si : sizeof si.StartupInfo;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = null_in.h;
        si.StartupInfo.hStdOutput = out_write.h;
        si.StartupInfo.hStdError = err_write.h;
        si.lpAttributeList = attributes.list();
        DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (attributes.list() ? EXTENDED_STARTUPINFO_PRESENT : 0);
        if (job.h && !job_at_creation) flags |= CREATE_SUSPENDED;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                            command.working_dir.c_str(), &si.StartupInfo, &info)) {
            error = GetLastError();
            return std::nullopt;
        }
        if (job_at_creation && in_job(info.hProcess, job.h)) return info;
        if (job_at_creation) {
            // The attribute was taken but not acted on: the server is already running, outside.
            if (!AssignProcessToJobObject(job.h, info.hProcess)) {
                report_job_failure("AssignProcessToJobObject");
                job.reset();
            }
            return info;
        }
        if (job.h && (assign_fails || !AssignProcessToJobObject(job.h, info.hProcess))) {
            report_job_failure("AssignProcessToJobObject");
            job.reset();
        }
        if (flags & CREATE_SUSPENDED) ResumeThread(info.hThread);
        return info;
    };

    DWORD error = 0;
    // A job the system refuses to start a process in (some nested jobs) leaves the suspended way.
    const bool try_job_list = job_at_creation_allowed && job.h && !assign_fails;
    std::optional<PROCESS_INFORMATION> info = create(try_job_list, error);
    if (!info && try_job_list) info = create(false, error);
    if (!info) return fail(win::win32_error_text(error));

    // The server holds its own copies of the write ends; the pipes end when its processes end.
    out_write.reset();
    err_write.reset();
    return LaunchedServer{std::make_unique<WindowsServer>(*info, std::move(job)),
                          PipeReader(reinterpret_cast<std::intptr_t>(out_read.release())),
                          PipeReader(reinterpret_cast<std::intptr_t>(err_read.release()))};
}

}  // namespace

Result<LaunchedServer> launch_server(const ServerCommand& command, JobFault fault) {
    return launch(command, fault, true);
}

Result<LaunchedServer> win::launch_server_suspended_into_job(const ServerCommand& command, JobFault fault) {
    return launch(command, fault, false);
}

}  // namespace malvek::platform
