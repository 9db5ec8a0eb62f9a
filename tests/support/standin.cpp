/*
 * Gives tests scratch folders, a server layout, scoped environment variables and ways to watch and
 * end processes. The pieces chain: make_layout fills a folder such as a TempDir's, ScopedEnv sets
 * what a launched server inherits, and the wait functions poll the files it writes. Process ids
 * read from those files can go on to process_running, wait_until_gone or kill_process. The waits
 * look about every 10 ms against a steady clock, and at least once even with a zero limit.
 */
#include "support/standin.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace malvek::testing {

std::filesystem::path standin_server_path() { return platform::path_from_utf8(MALVEK_STANDIN_SERVER); }

std::filesystem::path test_binary_path() { return platform::executable_path().value(); }

TempDir::TempDir(const std::string& name) {
    // The random suffix keeps runs that use the same name at the same time out of each other's
    // folders.
    std::random_device random;
    // Absolute in the system's own form (a drive letter under Wine), as the server reports it.
    path_ = std::filesystem::absolute(platform::path_from_utf8(MALVEK_BINARY_DIR)).make_preferred() / "test-scratch" /
            platform::path_from_utf8(name + "-" + std::to_string(random()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // A destructor must not throw, so a folder that cannot be removed, say because a process on
    // Windows still has a file open in it, is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ServerLayout make_layout(const std::filesystem::path& root) {
    ServerLayout layout;
    layout.app_dir = root / "app";
    layout.data_dir = root / "data";
    layout.port_file = layout.data_dir / "server.port";
    layout.pid_file = layout.data_dir / "storage" / "runtime" / "server.pid";
    layout.interpreter = standin_server_path();
    std::filesystem::create_directories(layout.app_dir);
    std::filesystem::create_directories(layout.data_dir);
    std::ofstream(layout.app_dir / "artisan") << "stand-in\n";
    return layout;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
#ifdef _WIN32
    std::wstring wname = platform::utf8_to_wide(name_);
    // This size counts the ending NUL, while the second call returns the length without it: "abc"
    // gives 4 here, then a resize to 3.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n) {
        std::wstring old(n, L'\0');
        old.resize(GetEnvironmentVariableW(wname.c_str(), old.data(), n));
        previous_ = platform::wide_to_utf8(old);
    }
    SetEnvironmentVariableW(wname.c_str(), platform::utf8_to_wide(value).c_str());
#else
    // Copied into a string before setenv, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
#endif
}

ScopedEnv::~ScopedEnv() {
#ifdef _WIN32
    std::wstring wname = platform::utf8_to_wide(name_);
    // A null value removes the variable, which restores one that was unset before.
    SetEnvironmentVariableW(wname.c_str(), previous_ ? platform::utf8_to_wide(*previous_).c_str() : nullptr);
#else
    if (previous_) setenv(name_.c_str(), previous_->c_str(), 1);
    else unsetenv(name_.c_str());
#endif
}

std::optional<std::string> read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // A /proc file of a process that ends while it is read fails the read (libstdc++ throws).
    try {
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> wait_for_json(const std::filesystem::path& file, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (auto text = read_text(file)) {
            // With exceptions off, a half-written file parses to a discarded value and is simply
            // read again in the next round.
            auto json = nlohmann::json::parse(*text, nullptr, false);
            if (!json.is_discarded()) return json;
        }
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::vector<std::uint32_t> wait_for_pids(const std::filesystem::path& file, std::size_t count,
                                         std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint32_t> pids;
    do {
        // Each round reads the whole file again, so ids left from the round before would be
        // counted twice.
        pids.clear();
        if (auto text = read_text(file)) {
            std::istringstream in(*text);
            std::uint32_t pid;
            while (in >> pid) pids.push_back(pid);
            if (pids.size() >= count) return pids;
        }
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    // After a timeout the list may be shorter than count, so callers must check its size.
    return pids;
}

bool process_running(std::uint32_t pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return false;
    // An exited process can still be opened while someone holds a handle to it. Its handle is
    // signaled at exit, so a zero wait times out only while it runs.
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    // The program name stands in parentheses and may itself hold spaces or ")", so the last one is
    // searched: in "42 (a) b) S 1" the state S is two characters after it.
    auto paren = stat->rfind(')');
    return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] != 'Z' &&
           (*stat)[paren + 2] != 'X';
#endif
}

bool wait_until_gone(const std::vector<std::uint32_t>& pids, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool any = false;
        for (auto pid : pids) any = any || process_running(pid);
        // An empty list counts as gone at once.
        if (!any) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

bool running_under_wine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function; the one in Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Does not wait for the end, so a check right after may still find the process running;
// wait_until_gone covers that gap.
void kill_process(std::uint32_t pid) {
#ifdef _WIN32
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(h, 9);
        CloseHandle(h);
    }
#else
    kill(pid_t(pid), SIGKILL);
#endif
}

}  // namespace malvek::testing
