// CPU time of one tray poll cycle: the HTTP GET to a loopback server, reading the record, and
// the decisions (image by problem state, problem tracker, release marker check), as the poller does it
// every 20 seconds. Prints the mean per cycle for the calling thread and for the whole process
// (which includes the in-process test server's share, so it is an upper bound).
#include "tray/tray_poller.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "../tests/support/http_test_server.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

namespace {

struct CpuTimes {
    double thread_s;
    double process_s;
};

CpuTimes cpu_now() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    auto seconds = [](const FILETIME& a, const FILETIME& b) {
        auto v = [](const FILETIME& f) { return (ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return double(v(a) + v(b)) * 1e-7;
    };
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    double t = seconds(kernel, user);
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return {t, seconds(kernel, user)};
#else
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    return {a.tv_sec + a.tv_nsec * 1e-9, b.tv_sec + b.tv_nsec * 1e-9};
#endif
}

}  // namespace

// bench_poll_cycle [CYCLES [URL]]: against URL instead of the in-process server (for example
// the Windows build under Wine against `bench_poll_cycle --serve` of the Linux build, so that the
// process figure holds the shell's side only).
// bench_poll_cycle --serve: serves the record until killed, printing the URL.
int main(int argc, char** argv) {
    using namespace malvek;
    bool serve_only = argc > 1 && std::string(argv[1]) == "--serve";
    int cycles = argc > 1 && !serve_only ? std::atoi(argv[1]) : 2000;

    const std::string body =
        R"({"has_problems":true,"problem_domains":["mail.example.ru","portal.example.ru"],)"
        R"("last_new_problem_at":"2026-12-21T10:00:00+00:00","notifications_sound_enabled":true,)"
        R"("release":{"target":"windows-x86_64-nsis","version":"0.3.0","installed_version":"0.2.1",)"
        R"("release_url":"https://example.ru/download"},"checks":{"last_run":"2026-12-21T09:59:00Z","count":42}})";
    testing::LoopbackHttpServer server(testing::ServerBehaviour::answer, testing::http_response(200, body));
    if (serve_only) {
        std::printf("%s\n", server.url().c_str());
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }

    auto marker_dir = std::filesystem::temp_directory_path() / "malvek-bench-poll-cycle" / "release-notified";
    std::filesystem::remove_all(marker_dir.parent_path());

    TrayIcons icons;
    icons.normal = {tray_image_size, tray_image_size, std::vector<std::uint8_t>(tray_image_size * tray_image_size * 4, 1)};
    icons.error = {tray_image_size, tray_image_size, std::vector<std::uint8_t>(tray_image_size * tray_image_size * 4, 2)};
    std::size_t images = 0, notifications = 0;
    const std::string url = argc > 2 ? std::string(argv[2]) : server.url();
    std::printf("server: %s\n", argc > 2 ? url.c_str() : "in this process");
    TrayPoller poller(
        TrayPollerServices{
            .http_get =
                [](std::string_view u, std::chrono::milliseconds limit) {
                    return platform::http_get_bounded(u, limit, tray_status_max_body);
                },
            .set_image = [&](const platform::RgbaImage& image) { images += image.pixels.size() > 0; },
            .notify = [&](std::string_view, std::string_view) { ++notifications; },
            .play_sound = [] {},
            .markers = std::make_shared<MarkerFolder>(marker_dir),
            .log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); },
        },
        icons, 0);
    auto fetch = [&] {
        return tray_status_from(platform::http_get_bounded(url, tray_request_limit, tray_status_max_body));
    };

    auto cycle = [&] {
        auto record = fetch();
        if (!record) {
            std::fprintf(stderr, "poll failed\n");
            std::exit(1);
        }
        poller.handle(*record);
    };
    for (int i = 0; i < 20; ++i) cycle();  // warm-up: first marker, connections, caches

    auto measure = [&](const char* what, auto&& step) {
        CpuTimes start = cpu_now();
        auto wall_start = std::chrono::steady_clock::now();
        for (int i = 0; i < cycles; ++i) step();
        auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        CpuTimes end = cpu_now();
        std::printf("%-28s CPU per cycle: poller thread %8.1f us, whole process %8.1f us; wall %8.1f us\n",
                    what, (end.thread_s - start.thread_s) / cycles * 1e6,
                    (end.process_s - start.process_s) / cycles * 1e6, wall / cycles * 1e6);
    };
    std::printf("poll cycles per measurement: %d\n", cycles);
    measure("full cycle", cycle);
    auto record = fetch();
    measure("HTTP GET + read record", [&] { (void)fetch(); });
    measure("record -> effects", [&] { poller.handle(*record); });
    measure("read record only", [&] { (void)parse_tray_status(body); });
    std::printf(
        "(images set %zu, notifications %zu; with the in-process server the whole-process figure includes "
        "its share)\n",
        images, notifications);
    std::filesystem::remove_all(marker_dir.parent_path());
    return 0;
}
