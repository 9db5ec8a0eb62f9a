// How fast the shell answers what a person does when something is off, on the demo server in a
// headless session of its own:
//   second launch → the first shell's hidden window shown (the hand-over of one shell per user)
//   server killed → the shell's line "[malvek] malvek-server exited" (written by the same main-loop
//                   task that puts the shell's own page in the window)
//   bench_recovery [runs]     (Linux; run from the build tree: it uses ../bin/malvek)
// Figures include the polling of xdotool (a few milliseconds a look).
#ifndef _WIN32
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux_processes.hpp"

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

using namespace malvek::bench;

namespace {

// Milliseconds until `condition` holds, or a negative number after 20 s.
template <class Condition>
double time_until(clock_type::time_point start, Condition condition) {
    while (!condition()) {
        if (clock_type::now() - start > 20s) return -1;
        std::this_thread::sleep_for(1ms);
    }
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    const fs::path shell = build / "bin" / "malvek";
    const fs::path source = fs::canonical(build / "bin" / "app").parent_path().parent_path();
    const fs::path script = source / "scripts" / "headless-session.sh";
    const fs::path session = build / "bench-recovery-session";
    HeadlessSession headless(script, session);
    if (!headless.started) {
        std::fprintf(stderr, "the headless session did not start\n");
        return 2;
    }
    const std::string& env = headless.env;
    const std::string visible = env + "xdotool search --onlyvisible --maxdepth 1 --name '^МАЛВЕК$' 2>/dev/null";

    std::vector<double> hand_over, server_exit;
    for (int i = 0; i < runs; ++i) {
        const std::string data = "export XDG_DATA_HOME='" + (session / ("data-" + std::to_string(i))).string() + "'; ";
        const fs::path log = session / "first.log";
        run(env + data + "'" + shell.string() + "' --hidden >'" + log.string() + "' 2>&1 & echo $!");
        if (time_until(clock_type::now(), [&] { return read_file(log).find("[malvek-server] GET / ") != std::string::npos; }) < 0) {
            std::fprintf(stderr, "run %d: the first shell never loaded its page\n", i + 1);
            break;
        }
        std::this_thread::sleep_for(500ms);

        const auto launched = clock_type::now();
        run(env + data + "'" + shell.string() + "' >/dev/null 2>&1 &");
        hand_over.push_back(time_until(launched, [&] { return !run(visible).empty(); }));

        // The server is the interpreter beneath the supervisor; end it from outside.
        const auto killed = clock_type::now();
        run("pkill -KILL -f 'artisan app:serve-local-api --port-file " + (session / ("data-" + std::to_string(i))).string() + "'");
        server_exit.push_back(time_until(killed, [&] {
            return read_file(log).find("[malvek] malvek-server exited") != std::string::npos;
        }));
        std::printf("run %d: second launch -> window shown %.1f ms, server killed -> shell's own page %.1f ms\n", i + 1,
                    hand_over.back(), server_exit.back());
        run("pkill -TERM -f '^" + shell.string() + "'");
        std::this_thread::sleep_for(1s);
    }
    std::printf("median of %zu: second launch -> window shown %.1f ms, server killed -> own page %.1f ms\n",
                hand_over.size(), median(hand_over), median(server_exit));
    return 0;
}
#else
#include <cstdio>
int main() {
    std::puts("bench_recovery runs on Linux only");
    return 0;
}
#endif
