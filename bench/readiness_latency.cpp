// How soon wait_until_ready returns after the server writes its port file, while the wait is
// asleep between attempts. Prints the median, 90th percentile and maximum over many rounds, for a
// file renamed over the port file and for one written in place.
//   bench_readiness_latency [rounds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/readiness.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void report(const char* label, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-22s rounds %zu  median %.3f ms  p90 %.3f ms  max %.3f ms\n", label, ms.size(), ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], ms.back());
}

double one_round(const std::filesystem::path& port_file, std::uint16_t port, bool rename_over, int round) {
    std::filesystem::remove(port_file);
    std::atomic<bool> done{false};
    Clock::time_point returned;
    std::optional<std::uint16_t> result;
    std::thread waiter([&] {
        result = malvek::wait_until_ready(port_file, 10s);
        returned = Clock::now();
        done = true;
    });
    // Land the write anywhere inside the 200 ms sleep that follows the first, failed attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + (round * 37) % 160));
    auto written = Clock::now();
    if (rename_over) {
        auto temp = port_file;
        temp += ".tmp";
        std::ofstream(temp) << port << "\n";
        std::filesystem::rename(temp, port_file);
    } else {
        std::ofstream(port_file) << port << "\n";
    }
    waiter.join();
    if (result != port) {
        std::fprintf(stderr, "round %d: got %d instead of %d\n", round, result ? int(*result) : -1, int(port));
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(returned - written).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    auto dir = std::filesystem::temp_directory_path() / ("malvek-readiness-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    for (bool rename_over : {true, false}) {
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            // A fresh listener each round: nobody accepts, so probe connections fill its queue.
            auto listener = malvek::platform::listen_on_loopback().value();
            ms.push_back(one_round(dir / "server.port", listener->port(), rename_over, i));
        }
        report(rename_over ? "renamed over" : "written in place", ms);
    }
    std::filesystem::remove_all(dir);
}
