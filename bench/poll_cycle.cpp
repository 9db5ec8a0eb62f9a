// CPU time of one tray poll cycle as the shell's poller runs it every 20 seconds: the HTTP GET to
// a loopback server, reading the record, the decisions (image by problem state, problem tracker,
// release marker check) and, when the problem state changes, the tray image set through the
// platform's own tray icon (build_tray, as the shell builds it), which hands the image to the
// main thread's event loop and waits until it is applied. This program runs that loop on its
// main thread (GTK's, in a headless session of its own when there is no display; Win32's on
// Windows) and the poller on another, and counts the CPU of both threads, and of the whole
// process (which includes the in-process test server's share, so it is an upper bound).
//
// bench_poll_cycle [CYCLES [URL_PROBLEMS URL_CLEAR]]: against these two addresses instead of the
// in-process servers (for example the Windows build under Wine against `bench_poll_cycle --serve`
// of the Linux build, so that the process figure holds the shell's side only).
// bench_poll_cycle --serve: serves both records until killed, printing their two addresses.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "../tests/support/http_test_server.hpp"
#include "platform/app.hpp"
#include "tray/tray.hpp"
#include "tray/tray_poller.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>

#include <ctime>

#include "linux_processes.hpp"
#endif

namespace {

using namespace std::chrono_literals;

struct CpuTimes {
    double poller_s = 0;
    double main_s = 0;
    double process_s = 0;
};

// The CPU clocks of the calling thread (the poller), of the main thread and of the process.
class CpuClocks {
public:
    // On the main thread.
    CpuClocks() {
#ifdef _WIN32
        main_ = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentThreadId());
#else
        pthread_getcpuclockid(pthread_self(), &main_);
#endif
    }

    CpuTimes now() const {
#ifdef _WIN32
        FILETIME created, exited, kernel, user;
        auto seconds = [](const FILETIME& a, const FILETIME& b) {
            auto v = [](const FILETIME& f) { return (ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
            return double(v(a) + v(b)) * 1e-7;
        };
        CpuTimes t;
        GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
        t.poller_s = seconds(kernel, user);
        GetThreadTimes(main_, &created, &exited, &kernel, &user);
        t.main_s = seconds(kernel, user);
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        t.process_s = seconds(kernel, user);
        return t;
#else
        auto seconds = [](clockid_t clock) {
            timespec t{};
            clock_gettime(clock, &t);
            return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
        };
        return {seconds(CLOCK_THREAD_CPUTIME_ID), seconds(main_), seconds(CLOCK_PROCESS_CPUTIME_ID)};
#endif
    }

private:
#ifdef _WIN32
    HANDLE main_ = nullptr;
#else
    clockid_t main_{};
#endif
};

// A pause after each paced cycle, long enough for the main loop to draw the new image before the
// next one (a poll every 20 s gets every change drawn; back-to-back changes would be merged).
constexpr auto pace = 50ms;

constexpr std::string_view record_tail =
    R"("last_new_problem_at":"2026-12-21T10:00:00+00:00","notifications_sound_enabled":true,)"
    R"("release":{"target":"windows-x86_64-nsis","version":"0.3.0","installed_version":"0.2.1",)"
    R"("release_url":"https://example.ru/download"},"checks":{"last_run":"2026-12-21T09:59:00Z","count":42}})";
const std::string problems_body =
    std::string(R"({"has_problems":true,"problem_domains":["mail.example.ru","portal.example.ru"],)") +
    std::string(record_tail);
const std::string clear_body = std::string(R"({"has_problems":false,"problem_domains":[],)") + std::string(record_tail);

struct Addresses {
    std::string problems, clear;
};

// The measurements, on the poller's thread; the tray's image is set on the main thread.
int measure(const CpuClocks& clocks, const malvek::BuiltTray& tray, const Addresses& urls, bool external, int cycles) {
    using namespace malvek;
    auto marker_dir = std::filesystem::temp_directory_path() / "malvek-bench-poll-cycle" / "release-notified";
    std::filesystem::remove_all(marker_dir.parent_path());

    std::size_t images = 0, notifications = 0;
    TrayPoller poller(
        TrayPollerServices{
            .http_get =
                [](std::string_view u, std::chrono::milliseconds limit) {
                    return platform::http_get_bounded(u, limit, tray_status_max_body);
                },
            .set_image =
                [&](const platform::RgbaImage& image) {
                    ++images;
                    (void)tray.icon->set_image(image);
                },
            .notify = [&](std::string_view, std::string_view) { ++notifications; },
            .play_sound = [] {},
            .markers = std::make_shared<MarkerFolder>(marker_dir),
            .log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); },
        },
        tray.icons, 0);
    auto fetch = [&](const std::string& url) {
        return tray_status_from(platform::http_get_bounded(url, tray_request_limit, tray_status_max_body));
    };
    bool failed = false;
    auto cycle = [&](const std::string& url) {
        auto record = fetch(url);
        if (!record) {
            failed = true;
            return;
        }
        poller.handle(*record);
    };
    for (int i = 0; i < 20; ++i) cycle(i % 2 ? urls.clear : urls.problems);  // warm-up: marker, caches
    if (failed) {
        std::fprintf(stderr, "poll failed\n");
        return 1;
    }

    const int paced_cycles = std::min(cycles, 200);
    auto run = [&](const char* what, int n, bool paced, auto&& step) {
        const CpuTimes start = clocks.now();
        std::chrono::steady_clock::duration busy{};
        for (int i = 0; i < n; ++i) {
            const auto step_start = std::chrono::steady_clock::now();
            step(i);
            busy += std::chrono::steady_clock::now() - step_start;
            if (paced) std::this_thread::sleep_for(pace);
        }
        const CpuTimes end = clocks.now();
        auto us = [&](double s) { return s / n * 1e6; };
        const double poller = us(end.poller_s - start.poller_s), main = us(end.main_s - start.main_s);
        std::printf("%-44s %5d %8.1f %8.1f %8.1f %9.1f %8.1f\n", what, n, poller, main, poller + main,
                    us(end.process_s - start.process_s), std::chrono::duration<double>(busy).count() / n * 1e6);
        return poller + main;
    };
    std::printf("server: %s\n", external ? (urls.problems + " and " + urls.clear).c_str() : "in this process");
    std::printf("us per cycle; paced: %lld ms between cycles, so that each image is drawn before the next\n",
                static_cast<long long>(pace.count()));
    std::printf("%-44s %5s %8s %8s %8s %9s %8s\n", "", "runs", "poller", "main", "both", "process", "wall");
    run("full cycle, image unchanged", cycles, false, [&](int) { cycle(urls.problems); });
    cycle(urls.problems);
    const double unchanged = run("full cycle, image unchanged, paced", paced_cycles, true, [&](int) { cycle(urls.problems); });
    const double changing = run("full cycle, image changes each poll, paced", paced_cycles, true,
                                [&](int i) { cycle(i % 2 ? urls.problems : urls.clear); });
    auto record = fetch(urls.problems);
    if (!record) return 1;
    run("HTTP GET + read record", cycles, false, [&](int) { (void)fetch(urls.problems); });
    cycle(urls.problems);
    run("record -> effects, image unchanged", cycles, false, [&](int) { poller.handle(*record); });
    run("set_image via the main loop alone, paced", paced_cycles, true,
        [&](int i) { (void)tray.icon->set_image(i % 2 ? tray.icons.normal : tray.icons.error); });
    run("read record only", cycles, false, [&](int) { (void)parse_tray_status(problems_body); });
    std::printf("a poll that changes the image costs %.1f us more (poller + main thread) than one that does not\n",
                changing - unchanged);
    std::printf("(images set %zu, notifications counted, not shown: %zu; with the in-process servers the process figure "
                "includes their share)\n",
                images, notifications);
    std::filesystem::remove_all(marker_dir.parent_path());
    if (failed) std::fprintf(stderr, "a poll failed during the measurements: the figures above do not hold\n");
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace malvek;
    const bool serve_only = argc > 1 && std::string(argv[1]) == "--serve";
    const int cycles = argc > 1 && !serve_only ? std::max(1, std::atoi(argv[1])) : 2000;
    if (argc == 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s [CYCLES [URL_PROBLEMS URL_CLEAR]] | --serve\n", argv[0]);
        return 2;
    }

    testing::LoopbackHttpServer problems(testing::ServerBehaviour::answer, testing::http_response(200, problems_body));
    testing::LoopbackHttpServer clear(testing::ServerBehaviour::answer, testing::http_response(200, clear_body));
    if (serve_only) {
        std::printf("%s\n%s\n", problems.url().c_str(), clear.url().c_str());
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    const Addresses urls = argc == 4 ? Addresses{argv[2], argv[3]} : Addresses{problems.url(), clear.url()};

#ifndef _WIN32
    // The tray needs a desktop: without one, a headless session of its own.
    std::optional<bench::HeadlessSession> session;
    if (!std::getenv("DISPLAY")) {
        namespace fs = std::filesystem;
        const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
        const fs::path script = fs::canonical(build / "bin" / "app").parent_path().parent_path() / "scripts" /
                                "headless-session.sh";
        session.emplace(script, build / "bench-poll-cycle-session");
        if (!session->started) {
            std::fprintf(stderr, "no display, and the headless session did not start\n");
            return 2;
        }
        for (const auto& [key, value] : session->vars) setenv(key.c_str(), value.c_str(), 1);
    }
#endif

    const CpuClocks clocks;
    int status = 1;
    std::thread poller;
    const int app_status = platform::run_app(
        [&](platform::App& app) {
            auto tray = build_tray(app, TrayTargets{.show_main_window = [] {}, .stop_server = [] {}});
            if (!tray) {
                std::fprintf(stderr, "%s\n", tray.error().text.c_str());
                app.request_exit(2);
                return;
            }
            // The icon stays until the process ends, as in the shell.
            const auto* built = new BuiltTray(std::move(*tray));
            poller = std::thread([&app, &status, &clocks, &urls, external = argc == 4, cycles, built] {
                status = measure(clocks, *built, urls, external, cycles);
                app.request_exit(0);
            });
        },
        [](platform::App&, platform::RunEvent) {},
        [](const Error& error) { std::fprintf(stderr, "%s\n", error.text.c_str()); });
    if (poller.joinable()) poller.join();
    return app_status != 0 ? app_status : status;
}
