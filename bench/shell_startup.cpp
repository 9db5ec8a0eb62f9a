// Start-up and footprint of the built shell on the demo server, in a headless session of its own:
// time from exec to the visible window, to the server's page request, to the painted page, the
// memory of the shell's processes once the page shows, and the time an exit request takes.
//   bench_shell_startup [runs]      (Linux; run from the build tree: it uses ../bin/malvek)
#ifndef _WIN32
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

struct Run {
    double window_ms = 0, request_ms = 0, painted_ms = 0, exit_ms = 0;
    long ui_rss_kb = 0, ui_pss_kb = 0, web_pss_kb = 0, server_pss_kb = 0, supervisor_pss_kb = 0;
    bool ok = false;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path build = self.parent_path().parent_path();
    const fs::path shell = build / "bin" / "malvek";
    const fs::path source = fs::canonical(build / "bin" / "app").parent_path().parent_path();
    const fs::path script = source / "scripts" / "headless-session.sh";
    const fs::path session = build / "bench-session";
    if (!fs::exists(shell) || !fs::exists(script)) {
        std::fprintf(stderr, "needs %s and %s\n", shell.c_str(), script.c_str());
        return 2;
    }
    if (std::system(("'" + script.string() + "' start '" + session.string() + "' >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "the headless session did not start\n");
        return 2;
    }
    std::string env;
    {
        std::istringstream in(read_file(session / "session.env"));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) env += "export '" + line + "'; ";
    }

    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run r;
        const fs::path log = session / "shell.log";
        const fs::path data = session / ("data-" + std::to_string(i));
        const std::string shot = (session / "shot.png").string();
        const auto start = clock_type::now();
        auto pid_text = run(env + "export XDG_DATA_HOME='" + data.string() + "'; '" + shell.string() + "' >'" +
                            log.string() + "' 2>&1 & echo $!");
        const int pid = std::atoi(pid_text.c_str());
        auto since = [&] { return std::chrono::duration<double, std::milli>(clock_type::now() - start).count(); };
        auto wait_for = [&](auto condition) {
            while (!condition()) {
                if (clock_type::now() - start > 60s || !alive(pid)) return false;
                std::this_thread::sleep_for(10ms);
            }
            return true;
        };
        r.ok = wait_for([&] {
            return !run(env + "xdotool search --onlyvisible --maxdepth 1 --name '^МАЛВЕК$' 2>/dev/null").empty();
        });
        r.window_ms = since();
        r.ok = r.ok && wait_for([&] { return read_file(log).find("[malvek-server] GET / ") != std::string::npos; });
        r.request_ms = since();
        r.ok = r.ok && wait_for([&] {
            return run(env + "import -window root '" + shot + "' && convert '" + shot +
                       "' -crop 1340x900+0+0 +repage -colorspace Gray -format '%[fx:standard_deviation>0.02]' info:") ==
                   "1";
        });
        r.painted_ms = since();
        std::this_thread::sleep_for(2s);  // let the page settle before measuring memory

        // The shell's own process, the engine's processes it started, and the server's tree.
        auto children = process_children();
        r.ui_rss_kb = smaps_kb(pid, "Rss:");
        r.ui_pss_kb = smaps_kb(pid, "Pss:");
        std::vector<int> stack;
        for (auto [it, end] = children.equal_range(pid); it != end; ++it) stack.push_back(it->second);
        while (!stack.empty()) {
            int p = stack.back();
            stack.pop_back();
            // The server's supervisor (two processes of the program malvek-supervisor) is the
            // shell's own, what lies beneath it the server's; the rest (the web and network
            // processes, their sandbox) belongs to the engine.
            auto is_supervisor = [](int q) { return command_name(q).starts_with("malvek-supervis"); };
            const bool engine = !is_supervisor(p);
            std::vector<int> tree{p};
            for (std::size_t k = 0; k < tree.size(); ++k)
                for (auto [it, end] = children.equal_range(tree[k]); it != end; ++it) tree.push_back(it->second);
            for (int q : tree)
                (engine ? r.web_pss_kb : is_supervisor(q) ? r.supervisor_pss_kb : r.server_pss_kb) += smaps_kb(q, "Pss:");
        }

        const auto exit_start = clock_type::now();
        std::system(("kill -TERM " + std::to_string(pid)).c_str());
        while (alive(pid) && clock_type::now() - exit_start < 30s) std::this_thread::sleep_for(5ms);
        r.exit_ms = std::chrono::duration<double, std::milli>(clock_type::now() - exit_start).count();
        std::printf("run %d: window %.0f ms, page request %.0f ms, painted %.0f ms, exit %.0f ms; "
                    "UI process RSS %ld KiB PSS %ld KiB, supervisor PSS %ld KiB, engine processes PSS %ld KiB, "
                    "server PSS %ld KiB%s\n",
                    i + 1, r.window_ms, r.request_ms, r.painted_ms, r.exit_ms, r.ui_rss_kb, r.ui_pss_kb,
                    r.supervisor_pss_kb, r.web_pss_kb, r.server_pss_kb, r.ok ? "" : " (FAILED)");
        results.push_back(r);
    }
    std::system(("'" + script.string() + "' stop '" + session.string() + "' >/dev/null").c_str());

    auto column = [&](auto field) {
        std::vector<double> v;
        for (const auto& r : results) v.push_back(double(field(r)));
        return median(v);
    };
    std::printf("median of %d: window %.0f ms, page request %.0f ms, painted %.0f ms (one screenshot check takes "
                "~260 ms, so this is late by up to that), exit %.0f ms; UI RSS %.0f MiB, UI PSS %.0f MiB, supervisor PSS %.0f KiB, "
                "engine PSS %.0f MiB, server PSS %.0f MiB\n",
                runs, column([](const Run& r) { return r.window_ms; }), column([](const Run& r) { return r.request_ms; }),
                column([](const Run& r) { return r.painted_ms; }), column([](const Run& r) { return r.exit_ms; }),
                column([](const Run& r) { return r.ui_rss_kb; }) / 1024, column([](const Run& r) { return r.ui_pss_kb; }) / 1024,
                column([](const Run& r) { return r.supervisor_pss_kb; }),
                column([](const Run& r) { return r.web_pss_kb; }) / 1024,
                column([](const Run& r) { return r.server_pss_kb; }) / 1024);
    for (const auto& r : results)
        if (!r.ok) return 1;
    return 0;
}
#else
#include <cstdio>
int main() {
    std::puts("bench_shell_startup runs on Linux only");
    return 0;
}
#endif
