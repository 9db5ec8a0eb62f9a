#pragma once
// Helpers for tests that launch the stand-in server through the controller.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace malvek::testing {

using namespace std::chrono_literals;

std::filesystem::path standin_server_path();
std::filesystem::path test_binary_path();

// A fresh, empty folder under the build tree, removed again at the end.
class TempDir {
public:
    explicit TempDir(const std::string& name);
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// What the shell would compute: the app folder (holding an artisan file), the data folder and the
// port file in it. The stand-in is the interpreter.
struct ServerLayout {
    std::filesystem::path interpreter, app_dir, data_dir, port_file, pid_file;
};
ServerLayout make_layout(const std::filesystem::path& root);

// Sets an environment variable of this process (and so of the servers it launches) for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

std::optional<std::string> read_text(const std::filesystem::path& file);
// Waits until `file` holds text that `ready` accepts.
std::optional<nlohmann::json> wait_for_json(const std::filesystem::path& file,
                                            std::chrono::milliseconds limit = 10s);
std::vector<std::uint32_t> wait_for_pids(const std::filesystem::path& file, std::size_t count,
                                         std::chrono::milliseconds limit = 10s);

// A zombie counts as gone: it runs no more and nobody may be there to reap it.
bool process_running(std::uint32_t pid);
bool wait_until_gone(const std::vector<std::uint32_t>& pids, std::chrono::milliseconds limit = 10s);

// Windows programs of the Windows build run under Wine here, which lacks some system tools.
bool running_under_wine();

// Ends a process at once from outside (SIGKILL, TerminateProcess).
void kill_process(std::uint32_t pid);

}  // namespace malvek::testing
