// The server's output through the shell's forwarding against the same output through `cat > file`,
// in one run, rounds interleaved:
//   - 100-byte lines: how fast they pass (the writer's own end and the last byte in the file) and the
//     CPU per MiB of the process that forwards them (all its threads; for cat, cat itself);
//   - one long line without a line end: how much the forwarding process grows (peak and after), and
//     the sizes of what reached standard output and the log.
// The forwarding process is this program in its "shell" mode: the shell's own launch
// (SidecarController::spawn, through the supervisor), its forwarders and its log file, with
// standard output to a file. It loads no toolkit, so its memory figures are growth, not totals.
//   bench_output [MIB [ROUNDS]]     (Linux; defaults 100 MiB, 3 rounds)
#ifndef _WIN32

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux_processes.hpp"
#include "platform/log_file.hpp"
#include "sidecar/sidecar_controller.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace malvek::bench;

constexpr std::size_t line_length = 100;  // with its "\n"
constexpr std::size_t mib = 1024 * 1024;
// What the shell adds to each line on its standard output.
constexpr std::size_t prefix_length = std::string_view("[malvek-server] ").size();

double monotonic_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

// The server: MALVEK_BENCH_WRITE = "lines:BYTES" (lines of 100 bytes) or "line:BYTES" (one line
// of that many bytes, then "\n" and a short last line), in 64 KiB writes to standard output. The
// moment it is done goes to MALVEK_BENCH_DONE (monotonic seconds).
int write_output() {
    const char* what = std::getenv("MALVEK_BENCH_WRITE");
    if (!what) return 2;
    const std::string request(what);
    const std::size_t bytes = std::strtoull(request.c_str() + request.find(':') + 1, nullptr, 10);
    std::string block;
    if (request.starts_with("lines:")) {
        std::string line(line_length - 1, 'f');
        line.push_back('\n');
        while (block.size() + line_length <= 64 * 1024) block += line;
    } else {
        block.assign(64 * 1024, 'x');
    }
    bool ok = true;
    for (std::size_t left = bytes; ok && left > 0;) {
        const std::size_t n = std::min(left, block.size());
        ok = write_all(1, std::string_view(block).substr(0, n));
        left -= n;
    }
    if (ok && request.starts_with("line:")) ok = write_all(1, "\nafter\n");
    if (const char* done = std::getenv("MALVEK_BENCH_DONE")) std::ofstream(done) << std::to_string(monotonic_s());
    return ok ? 0 : 5;
}

long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
    return 0;
}

long bytes_of(const fs::path& file) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    return ec ? -1 : long(size);
}

// The forwarding process. Its standard output is a file; its figures go to DIR/result:
// "seconds cpu_seconds rss_before_kb peak_kb rss_after_kb".
int forward_as_the_shell(const fs::path& dir, const std::string& mode, std::size_t bytes) {
    using namespace malvek;
    if (!platform::start_log_file(dir / "logs")) return 3;
    const fs::path app = dir / "app", data = dir / "data";
    fs::create_directories(app);
    fs::create_directories(data);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    setenv("MALVEK_BENCH_WRITE", (mode + ":" + std::to_string(bytes)).c_str(), 1);
    setenv("MALVEK_BENCH_DONE", (dir / "writer-done").c_str(), 1);

    const long rss_before = status_kb("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const double cpu_start = process_cpu_s();
    const double start = monotonic_s();
    auto controller = SidecarController::spawn(ServerPaths{self, app, data, data / "server.port"}, "0.2.1", {});
    if (!controller) {
        std::fprintf(stderr, "%s\n", controller.error().text.c_str());
        return 4;
    }
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    (void)(*controller)->watch_for_server_exit([&](malvek::platform::ServerExit) {
        std::lock_guard held(lock);
        ended = true;
        changed.notify_all();
    });
    {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return ended; });
    }
    // The server is done; what it wrote is still on its way through the pipe and the forwarder.
    // After one long line the end is the short line that follows it, once it reached the tail.
    if (mode == "line")
        for (;;) {
            auto tail = (*controller)->recent_output();
            if (!tail.empty() && tail.back() == "after") break;
            std::this_thread::sleep_for(10ms);
        }
    struct stat out{};
    double last_change = monotonic_s();
    long last_size = -1;
    const long expected = mode == "lines" ? long(bytes / line_length * (prefix_length + line_length)) : -1;
    for (;;) {
        fstat(1, &out);
        const double now = monotonic_s();
        if (out.st_size != last_size) {
            last_size = out.st_size;
            last_change = now;
        }
        if (expected >= 0 ? last_size >= expected : now - last_change > 0.3) break;
        if (now - last_change > 30) {
            std::fprintf(stderr, "standard output stopped at %ld bytes\n", last_size);
            return 6;
        }
        std::this_thread::sleep_for(1ms);
    }
    const double seconds = last_change - start;
    const double cpu = process_cpu_s() - cpu_start;
    const long peak = status_kb("VmHWM:"), rss_after = status_kb("VmRSS:");
    (*controller)->stop();
    std::ofstream(dir / "result") << seconds << ' ' << cpu << ' ' << rss_before << ' ' << peak << ' ' << rss_after;
    return 0;
}

double read_number(const fs::path& file) { return std::atof(read_file(file).c_str()); }

struct Run {
    bool ok = false;
    double writer_s = 0;  // until the server had written everything
    double all_s = 0;     // until the last byte was in the file
    double cpu_s = 0;     // of the process that forwards (or of cat)
    long rss_before_kb = 0, peak_kb = 0, rss_after_kb = 0;
    long stdout_bytes = 0, log_bytes = 0, rotated_log_bytes = 0;
};

Run through_the_shell(const fs::path& dir, const std::string& mode, std::size_t bytes) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string size = std::to_string(bytes);
    const double start = monotonic_s();
    pid_t shell = fork();
    if (shell == 0) {
        int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        execl(self.c_str(), self.c_str(), "--shell", dir.c_str(), mode.c_str(), size.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Run run;
    int status = 0;
    if (waitpid(shell, &status, 0) != shell || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the shell's run failed:\n%s", read_file(dir / "stderr").c_str());
        return run;
    }
    std::istringstream result(read_file(dir / "result"));
    result >> run.all_s >> run.cpu_s >> run.rss_before_kb >> run.peak_kb >> run.rss_after_kb;
    run.writer_s = read_number(dir / "writer-done") - start;
    run.stdout_bytes = bytes_of(dir / "stdout");
    run.log_bytes = bytes_of(dir / "logs" / "malvek.log");
    run.rotated_log_bytes = bytes_of(dir / "logs" / "malvek.log.1");
    run.ok = bool(result);
    return run;
}

Run through_cat(const fs::path& dir, const std::string& mode, std::size_t bytes) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string self = fs::read_symlink("/proc/self/exe");
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    const double start = monotonic_s();
    pid_t writer = fork();
    if (writer == 0) {
        dup2(pipe_fds[1], 1);
        setenv("MALVEK_BENCH_WRITE", (mode + ":" + std::to_string(bytes)).c_str(), 1);
        setenv("MALVEK_BENCH_DONE", (dir / "writer-done").c_str(), 1);
        execl(self.c_str(), self.c_str(), "artisan", static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_t cat = fork();
    if (cat == 0) {
        dup2(pipe_fds[0], 0);
        int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        execl("/bin/cat", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    Run run;
    int status = 0;
    rusage usage{};
    bool cat_ok = wait4(cat, &status, 0, &usage) == cat && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.all_s = monotonic_s() - start;
    bool writer_ok = waitpid(writer, &status, 0) == writer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpu_s = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.writer_s = read_number(dir / "writer-done") - start;
    run.stdout_bytes = bytes_of(dir / "stdout");
    run.ok = cat_ok && writer_ok;
    return run;
}

template <class Field>
double med(const std::vector<Run>& runs, Field field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(double(field(r)));
    return median(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "artisan") return write_output();
    if (argc == 5 && std::string_view(argv[1]) == "--shell")
        return forward_as_the_shell(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));

    const std::size_t size_mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::size_t bytes = size_mib * mib;
    const fs::path root = fs::read_symlink("/proc/self/exe").parent_path() / "bench-output";

    std::vector<Run> shell_lines, cat_lines, shell_line, cat_line;
    for (int round = 0; round < rounds; ++round) {
        cat_lines.push_back(through_cat(root / "cat", "lines", bytes));
        shell_lines.push_back(through_the_shell(root / "shell", "lines", bytes));
        cat_line.push_back(through_cat(root / "cat", "line", bytes));
        shell_line.push_back(through_the_shell(root / "shell", "line", bytes));
        for (const auto* runs : {&cat_lines, &shell_lines, &cat_line, &shell_line})
            if (!runs->back().ok) {
                std::fprintf(stderr, "round %d: a run failed\n", round + 1);
                return 1;
            }
    }
    fs::remove_all(root);

    const double size = double(size_mib);
    auto pace = [&](const Run& r) { return size / r.all_s; };
    auto writer_pace = [&](const Run& r) { return size / r.writer_s; };
    auto cpu_per_mib = [&](const Run& r) { return r.cpu_s / size * 1e3; };
    std::printf("%zu MiB of %zu-byte lines, standard output to a file; medians of %d interleaved rounds\n", size_mib,
                line_length, rounds);
    std::printf("%-22s %12s %14s %12s\n", "", "MiB/s (all)", "MiB/s (writer)", "CPU ms/MiB");
    std::printf("%-22s %12.1f %14.1f %12.2f\n", "cat > file", med(cat_lines, pace), med(cat_lines, writer_pace),
                med(cat_lines, cpu_per_mib));
    std::printf("%-22s %12.1f %14.1f %12.2f\n", "the shell's forwarding", med(shell_lines, pace),
                med(shell_lines, writer_pace), med(shell_lines, cpu_per_mib));
    std::printf("shell / cat pace: %.3f (the writer's own end: %.3f)\n", med(shell_lines, pace) / med(cat_lines, pace),
                med(shell_lines, writer_pace) / med(cat_lines, writer_pace));
    std::printf("log after the lines: malvek.log %.0f bytes, malvek.log.1 %.0f bytes (limit %ju)\n",
                med(shell_lines, [](const Run& r) { return r.log_bytes; }),
                med(shell_lines, [](const Run& r) { return r.rotated_log_bytes; }),
                std::uintmax_t(malvek::platform::log_file_limit));

    std::printf("\none line of %zu MiB without a line end, then a short line\n", size_mib);
    std::printf("shell: RSS %.1f MiB before, peak %.1f MiB (+%.1f), %.1f MiB after (+%.1f)\n",
                med(shell_line, [](const Run& r) { return r.rss_before_kb; }) / 1024,
                med(shell_line, [](const Run& r) { return r.peak_kb; }) / 1024,
                med(shell_line, [](const Run& r) { return r.peak_kb - r.rss_before_kb; }) / 1024,
                med(shell_line, [](const Run& r) { return r.rss_after_kb; }) / 1024,
                med(shell_line, [](const Run& r) { return r.rss_after_kb - r.rss_before_kb; }) / 1024);
    std::printf("shell: standard output %.0f bytes, malvek.log %.0f bytes, malvek.log.1 %.0f bytes; %.2f s\n",
                med(shell_line, [](const Run& r) { return r.stdout_bytes; }),
                med(shell_line, [](const Run& r) { return r.log_bytes; }),
                med(shell_line, [](const Run& r) { return r.rotated_log_bytes; }),
                med(shell_line, [](const Run& r) { return r.all_s; }));
    std::printf("cat > file: %.0f bytes in %.2f s\n", med(cat_line, [](const Run& r) { return r.stdout_bytes; }),
                med(cat_line, [](const Run& r) { return r.all_s; }));
    return 0;
}

#else
#include <cstdio>
int main() {
    std::puts("bench_output runs on Linux only");
    return 0;
}
#endif
