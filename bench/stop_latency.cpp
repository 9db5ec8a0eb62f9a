// How long stop takes to end a server tree of 1, 20 and 100 processes (the stand-in server and
// its descendants), from the call until it returns with the tree gone and the files deleted.
//   bench_stop_latency [rounds] [stand-in server]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/readiness.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#include "sidecar/sidecar_controller.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(malvek::platform::utf8_to_wide(name).c_str(), malvek::platform::utf8_to_wide(value).c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

// A file that cannot be opened counts as zero lines, the same as an empty one, and blank lines are
// left out.
std::size_t count_lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line)) n += !line.empty();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
#ifdef _WIN32
    const char* standin_name = "standin_server.exe";
#else
    const char* standin_name = "standin_server";
#endif
    std::filesystem::path standin =
        argc > 2 ? malvek::platform::path_from_utf8(argv[2])
                 : malvek::platform::executable_dir().value() / ".." / "tests" / standin_name;
    // The steady clock's tick count keeps the directory names of separate runs apart.
    auto root = std::filesystem::temp_directory_path() / ("malvek-stop-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    auto app_dir = root / "app", data_dir = root / "data", port_file = data_dir / "server.port";
    std::filesystem::create_directories(app_dir);
    std::filesystem::create_directories(data_dir);
    auto pids_file = root / "pids";
    set_env("MALVEK_STANDIN_PIDS", *malvek::platform::path_to_utf8(pids_file));

    for (int processes : {1, 20, 100, 1000}) {
        // The server itself is one of the processes, so a tree of 20 asks for "children:19" and a
        // tree of 1 for "children:0".
        set_env("MALVEK_STANDIN_MODE", "children:" + std::to_string(processes - 1));
        std::vector<double> ms;
        for (int r = 0; r < rounds; ++r) {
            // Lines left by the round before would otherwise enter this round's count.
            std::filesystem::remove(pids_file);
            auto controller = malvek::SidecarController::spawn(malvek::ServerPaths{standin, app_dir, data_dir, port_file}, "0.2.1", std::nullopt).value();
            // Readiness comes first and the count is then taken once, without a retry. The tree
            // must be complete before the clock starts, because stopping a smaller one would be
            // timed under the wrong size.
            if (!malvek::wait_until_ready(port_file, 30s) || count_lines(pids_file) != std::size_t(processes)) {
                std::fprintf(stderr, "the server tree of %d did not come up\n", processes);
                return 1;
            }
            // Launch and start-up stay outside the timed span; only the call to stop falls inside
            // it.
            auto start = Clock::now();
            controller->stop();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        // Sorting puts the median in the middle and the maximum last. With 10 rounds the median
        // printed is element 5, the sixth smallest, with no averaging of the two middle values.
        std::sort(ms.begin(), ms.end());
        std::printf("tree of %3d processes: rounds %zu  median %.2f ms  max %.2f ms\n", processes, ms.size(),
                    ms[ms.size() / 2], ms.back());
    }
    std::filesystem::remove_all(root);
}
