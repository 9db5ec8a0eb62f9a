// What the server supervisor costs (Linux): the time it adds to the server's launch
// (launch_server through the supervisor, against starting the same program directly, both until
// the program has been executed) and the memory of its two processes while the server runs.
//   bench_supervisor_cost [rounds] [stand-in server]
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "sidecar/server_stop.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The vector is taken by value, so sorting leaves the caller's samples in the order of the rounds;
// main later reads the first supervised round from the front. For 20 samples the result is element
// 10, the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A file that cannot be opened gives an empty string, which parent_of turns into 0 and smaps_kb
// into -1.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t parent_of(pid_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or ")", so the search runs
    // from the end. In "42 (a b) S 7" the last ")" is at 7, and skipping it, the space, the state
    // letter and another space reaches the parent's number at 11.
    auto paren = stat.rfind(')');
    return paren == std::string::npos ? 0 : pid_t(std::stol(stat.substr(paren + 4)));
}

// Kilobytes of a field of /proc/PID/smaps_rollup ("Pss:", "Rss:").
long smaps_kb(pid_t pid, const std::string& field) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    // Reached when no line starts with the field, which includes a process that has already gone.
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // At least one round always runs, even for 0 or text that is not a number, because the
    // medians, minimums and first sample below need an element.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::filesystem::path standin = argc > 2 ? std::filesystem::path(argv[2])
                                             : malvek::platform::executable_dir().value() / ".." / "tests" / "standin_server";
    auto root = std::filesystem::temp_directory_path() /
                ("malvek-supervisor-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    auto app_dir = root / "app", data_dir = root / "data";
    std::filesystem::create_directories(app_dir);
    std::filesystem::create_directories(data_dir);
    // Set in this process's own environment, which the direct start hands on through environ.
    setenv("MALVEK_STANDIN_MODE", "never-ready", 1);
    setenv("MALVEK_DATA_DIR", data_dir.c_str(), 1);

    // One command serves all three ways of starting, so the arguments and the working directory do
    // not differ between them.
    malvek::platform::ServerCommand command;
    command.program = standin;
    command.args = {"artisan", "app:serve-local-api", "--port-file", (data_dir / "server.port").native()};
    command.working_dir = app_dir;

    std::vector<double> spawn_ms, direct_ms, supervised_ms, pss_kb, rss_kb;
    for (int r = 0; r < rounds; ++r) {
        // The same program started directly; posix_spawn returns once it has been executed.
        std::vector<std::string> args{standin.native()};
        args.insert(args.end(), command.args.begin(), command.args.end());
        // These pointers lead into the strings of args, which must therefore be complete before
        // this loop and outlive the spawn. The null pointer ends the list, as exec requires.
        std::vector<char*> child_argv;
        for (auto& a : args) child_argv.push_back(a.data());
        child_argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // Standard input and output go to /dev/null and the child starts in the same directory as
        // the launches below.
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&files, app_dir.c_str());
        pid_t direct = 0;
        auto start = Clock::now();
        if (posix_spawn(&direct, standin.c_str(), &files, nullptr, child_argv.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", standin.c_str());
            return 1;
        }
        // Sampled before the clean-up, so that killing and reaping the child are not counted.
        spawn_ms.push_back(ms_since(start));
        posix_spawn_file_actions_destroy(&files);
        kill(direct, SIGKILL);
        // Reaping waits until the child has really ended, so it neither stays behind as a zombie
        // nor runs on into the next measurement.
        waitpid(direct, nullptr, 0);

        // The shell's launch without the supervisor (its fallback): the same pipes, environment
        // and exec, so that the difference is the supervisor's own cost.
        start = Clock::now();
        auto without = malvek::platform::launch_server(command, malvek::platform::JobFault::create);
        direct_ms.push_back(ms_since(start));
        if (!without) return 1;
        (void)malvek::end_server_tree(*without->process);

        // Through the supervisor: launch_server returns once the supervisor reports the server
        // executed.
        start = Clock::now();
        auto launched = malvek::platform::launch_server(command);
        supervised_ms.push_back(ms_since(start));
        // A launch that succeeded without a job is refused as well: its time would not be that of
        // the supervised path.
        if (!launched || !launched->process->has_job()) {
            std::fprintf(stderr, "the supervised launch failed\n");
            return 1;
        }
        // The server's parent is the keeper and the keeper's parent is the supervisor. Both are
        // looked up while the server still runs, since the chain is gone once the tree has been
        // ended.
        pid_t keeper = parent_of(pid_t(launched->process->pid()));
        pid_t supervisor = parent_of(keeper);
        // PSS splits each shared page among the processes that map it, so the two values can be
        // added without counting a page twice. RSS counts shared pages in full for both, which
        // makes its sum the higher figure.
        pss_kb.push_back(double(smaps_kb(supervisor, "Pss:") + smaps_kb(keeper, "Pss:")));
        rss_kb.push_back(double(smaps_kb(supervisor, "Rss:") + smaps_kb(keeper, "Rss:")));
        (void)malvek::end_server_tree(*launched->process);
    }
    std::filesystem::remove_all(root);
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    // The cost printed is the difference of two medians, not the median of per-round differences:
    // 3.0 ms with the supervisor and 2.2 ms without it give 0.8 ms.
    double direct = median(direct_ms), supervised = median(supervised_ms);
    std::printf("rounds %d, medians (fastest): posix_spawn of the program %.3f ms (%.3f), the shell's launch without "
                "the supervisor %.3f ms (%.3f), with it %.3f ms (%.3f); the supervisor adds %.3f ms (%.3f); first "
                "supervised round %.3f ms, with the launcher thread's start\n",
                rounds, median(spawn_ms), fastest(spawn_ms), direct, fastest(direct_ms), supervised,
                fastest(supervised_ms), supervised - direct, fastest(supervised_ms) - fastest(direct_ms),
                supervised_ms.front());
    std::printf("supervisor and keeper together: PSS %.0f KiB, RSS %.0f KiB (median)\n", median(pss_kb),
                median(rss_kb));
}
#else
#include <cstdio>
int main() {
    std::puts("bench_supervisor_cost runs on Linux only");
    return 0;
}
#endif
