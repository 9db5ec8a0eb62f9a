// Memory and first paint of the built shell against a bare GTK + WebKitGTK window on the same page,
// in one run, as ratios to the bare window: private memory (USS: the pages no other process maps,
// which the shell itself adds) first, PSS beside it (shared pages split between their users); the bare window both with the engine's default
// compositing and with hardware acceleration off, which shows what compositing costs here.
//   bench_footprint [ROUNDS]     (Linux; run from the build tree: it uses ../bin/malvek)
//   (the bare window is bench_idle_cpu_bare_window; this program maps no library of the engine's,
//   so that it shares no page with what it measures)
// The shell's processes are its own, the server's supervisor and keeper (not the server's tree)
// and the engine's processes; the bare window's are its own and the engine's.
#ifndef _WIN32

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux_processes.hpp"

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

using namespace malvek::bench;

namespace {

// True once something accepts a connection on 127.0.0.1:`port`. The server writes its port file
// before it listens, so the bare window waits for this as the shell does.
bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// Private memory (USS) of one process: its pages that no other process maps.
long uss_kb(int pid) { return smaps_kb(pid, "Private_Clean:") + smaps_kb(pid, "Private_Dirty:"); }

struct TreeMemory {
    long pss_kb = 0, uss_kb = 0;
    long supervisor_pss_kb = 0, supervisor_uss_kb = 0;
    int processes = 0;
};

// PSS and USS of `pid` and its descendants. Below a process whose command starts with `supervisor`
// only further supervisor processes count (the shell's supervisor and its keeper, not the server
// beneath them); their share is counted on its own as well.
TreeMemory tree_memory(int pid, const std::multimap<int, int>& children, const std::string& supervisor) {
    auto is_supervisor = [&](int p) { return !supervisor.empty() && command_name(p).starts_with(supervisor); };
    TreeMemory total;
    std::vector<int> stack{pid};
    while (!stack.empty()) {
        int p = stack.back();
        stack.pop_back();
        const long pss = smaps_kb(p, "Pss:"), uss = uss_kb(p);
        total.pss_kb += pss;
        total.uss_kb += uss;
        ++total.processes;
        const bool supervising = p != pid && is_supervisor(p);
        if (supervising) {
            total.supervisor_pss_kb += pss;
            total.supervisor_uss_kb += uss;
        }
        for (auto [it, end] = children.equal_range(p); it != end; ++it)
            if (!supervising || is_supervisor(it->second)) stack.push_back(it->second);
    }
    return total;
}

struct Sample {
    double paint_ms = 0;  // exec -> page painted
    long ui_rss_kb = 0, ui_uss_kb = 0;
    TreeMemory tree;  // the supervisor's share: the shell's only
    bool ok = false;
};

class Session {
public:
    Session(fs::path script, fs::path dir) : script_(std::move(script)), dir_(std::move(dir)) {
        ok_ = std::system(("'" + script_.string() + "' start '" + dir_.string() + "' >/dev/null").c_str()) == 0;
        std::istringstream in(read_file(dir_ / "session.env"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) env_ += "export '" + line + "'; ";
    }
    ~Session() { std::system(("'" + script_.string() + "' stop '" + dir_.string() + "' >/dev/null 2>&1").c_str()); }
    bool ok() const { return ok_; }
    const std::string& env() const { return env_; }
    const fs::path& dir() const { return dir_; }
    // The screen shows more than one flat colour in the window's area.
    bool painted() const {
        const std::string shot = (dir_ / "shot.png").string();
        return run(env_ + "import -window root '" + shot + "' && convert '" + shot +
                   "' -crop 1200x800+0+0 +repage -colorspace Gray -format '%[fx:standard_deviation>0.02]' info:") == "1";
    }

private:
    fs::path script_, dir_;
    std::string env_;
    bool ok_ = false;
};

template <class Condition>
bool wait_for(clock_type::time_point start, int pid, Condition condition) {
    while (!condition()) {
        if (clock_type::now() - start > 60s || !alive(pid)) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Ends `pid` and waits until every process below it has gone too: a web process outliving its
// window would share its pages with the next measurement and halve what PSS counts there.
void stop(int pid) {
    const auto children = process_children();
    std::vector<int> tree{pid};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto [it, end] = children.equal_range(tree[i]); it != end; ++it) tree.push_back(it->second);
    std::system(("kill -TERM " + std::to_string(pid)).c_str());
    auto any_alive = [&] { return std::any_of(tree.begin(), tree.end(), [](int p) { return alive(p); }); };
    for (auto start = clock_type::now(); any_alive() && clock_type::now() - start < 20s;)
        std::this_thread::sleep_for(10ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path build = self.parent_path().parent_path();
    const fs::path bare_window = self.parent_path() / "bench_idle_cpu_bare_window";
    const fs::path shell = build / "bin" / "malvek";
    const fs::path source = fs::canonical(build / "bin" / "app").parent_path().parent_path();
    const fs::path script = source / "scripts" / "headless-session.sh";

    std::vector<Sample> shell_samples, bare_default, bare_never;
    auto line = [](const char* what, const Sample& x) {
        std::printf("  %-28s first paint %6.0f ms, UI USS %6.1f MiB (RSS %6.1f), all processes USS %6.1f MiB, "
                    "PSS %6.1f MiB in %d processes (supervisor USS %.1f, PSS %.1f)%s\n",
                    what, x.paint_ms, x.ui_uss_kb / 1024.0, x.ui_rss_kb / 1024.0, x.tree.uss_kb / 1024.0,
                    x.tree.pss_kb / 1024.0, x.tree.processes, x.tree.supervisor_uss_kb / 1024.0,
                    x.tree.supervisor_pss_kb / 1024.0, x.ok ? "" : " (FAILED)");
    };
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d\n", round + 1);
        // The bare windows alone, each in a fresh session of its own (its own caches) on a server
        // started by hand the way the shell starts it; then the shell alone. One at a time, so
        // that no process shares its pages with the other side's (PSS splits shared pages
        // between the processes that map them).
        for (const char* mode : {"default", "never"}) {
            Session bare_session(script, build / "bench-footprint" / ("bare-" + std::string(mode)));
            if (!bare_session.ok()) return 2;
            const fs::path port_file = bare_session.dir() / "server.port";
            const fs::path app = build / "bin" / "app";
            const int server = std::atoi(run(bare_session.env() + "cd '" + app.string() + "' && exec php/php artisan "
                                             "app:serve-local-api --port-file '" + port_file.string() +
                                             "' >/dev/null 2>&1 & echo $!")
                                             .c_str());
            for (auto start = clock_type::now();
                 !accepts(std::atoi(read_file(port_file).c_str())) && clock_type::now() - start < 30s;)
                std::this_thread::sleep_for(20ms);
            const std::string url = "http://127.0.0.1:" + read_file(port_file) + "/";
            Sample b;
            auto bare_start = clock_type::now();
            const int bare_pid = std::atoi(run(bare_session.env() + "'" + bare_window.string() + "' '" + url + "' " +
                                               mode + " >/dev/null 2>&1 & echo $!")
                                               .c_str());
            b.ok = wait_for(bare_start, bare_pid, [&] { return bare_session.painted(); });
            b.paint_ms = std::chrono::duration<double, std::milli>(clock_type::now() - bare_start).count();
            std::this_thread::sleep_for(3s);  // the page settles
            auto children = process_children();
            b.ui_rss_kb = smaps_kb(bare_pid, "Rss:");
            b.ui_uss_kb = uss_kb(bare_pid);
            b.tree = tree_memory(bare_pid, children, "");
            (std::string(mode) == "default" ? bare_default : bare_never).push_back(b);
            line(std::string(mode) == "default" ? "bare, default compositing" : "bare, acceleration off", b);
            stop(bare_pid);
            std::system(("pkill -TERM -P " + std::to_string(server) + " 2>/dev/null").c_str());  // its workers
            stop(server);
        }
        Session shell_session(script, build / "bench-footprint" / "shell");
        if (!shell_session.ok()) return 2;
        const fs::path log = shell_session.dir() / "shell.log";
        Sample s;
        auto start = clock_type::now();
        const int pid = std::atoi(
            run(shell_session.env() + "'" + shell.string() + "' >'" + log.string() + "' 2>&1 & echo $!").c_str());
        s.ok = wait_for(start, pid, [&] { return read_file(log).find("[malvek-server] GET / ") != std::string::npos; }) &&
               wait_for(start, pid, [&] { return shell_session.painted(); });
        s.paint_ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        std::this_thread::sleep_for(3s);
        auto children = process_children();
        s.ui_rss_kb = smaps_kb(pid, "Rss:");
        s.ui_uss_kb = uss_kb(pid);
        s.tree = tree_memory(pid, children, "malvek-supervis");
        shell_samples.push_back(s);
        line("shell", s);
        stop(pid);
    }

    auto med = [](const std::vector<Sample>& v, auto field) {
        std::vector<double> values;
        for (const auto& x : v) values.push_back(double(field(x)));
        return median(values);
    };
    auto rss = [](const Sample& x) { return x.ui_rss_kb; };
    auto ui_uss = [](const Sample& x) { return x.ui_uss_kb; };
    auto uss = [](const Sample& x) { return x.tree.uss_kb; };
    auto pss = [](const Sample& x) { return x.tree.pss_kb; };
    auto paint = [](const Sample& x) { return x.paint_ms; };
    std::printf("median of %d rounds (MiB, ms; first paint of the shell includes its server's start):\n", rounds);
    for (auto [what, v] : {std::pair{"shell", &shell_samples}, std::pair{"bare, default compositing", &bare_default},
                           std::pair{"bare, acceleration off", &bare_never}})
        std::printf("  %-28s UI USS %6.1f  all USS %6.1f  (UI RSS %6.1f  all PSS %6.1f)  first paint %6.0f\n", what,
                    med(*v, ui_uss) / 1024, med(*v, uss) / 1024, med(*v, rss) / 1024, med(*v, pss) / 1024,
                    med(*v, paint));
    for (auto [what, bare] : {std::pair{"the engine's default", &bare_default}, std::pair{"acceleration off", &bare_never}})
        std::printf("ratios, shell / bare with %-20s private memory (USS): UI %.3f, all processes %.3f;  "
                    "beside it: UI RSS %.3f, all PSS %.3f\n",
                    (std::string(what) + ":").c_str(), med(shell_samples, ui_uss) / med(*bare, ui_uss),
                    med(shell_samples, uss) / med(*bare, uss), med(shell_samples, rss) / med(*bare, rss),
                    med(shell_samples, pss) / med(*bare, pss));
    auto uss_without_supervisor = [](const Sample& x) { return x.tree.uss_kb - x.tree.supervisor_uss_kb; };
    auto pss_without_supervisor = [](const Sample& x) { return x.tree.pss_kb - x.tree.supervisor_pss_kb; };
    std::printf("ratio without the supervisor, shell / bare off:  all USS %.3f, all PSS %.3f\n",
                med(shell_samples, uss_without_supervisor) / med(bare_never, uss),
                med(shell_samples, pss_without_supervisor) / med(bare_never, pss));
    std::printf("compositing in the bare window, default / off:  all USS %.3f, all PSS %.3f, first paint %.3f\n",
                med(bare_default, uss) / med(bare_never, uss), med(bare_default, pss) / med(bare_never, pss),
                med(bare_default, paint) / med(bare_never, paint));
    for (const auto* v : {&shell_samples, &bare_default, &bare_never})
        for (const auto& x : *v)
            if (!x.ok) return 1;
    return 0;
}
#else
#include <cstdio>
int main() {
    std::puts("bench_footprint runs on Linux only");
    return 0;
}
#endif
