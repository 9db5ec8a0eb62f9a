// CPU time of one tray poll as the shell makes it, paced like the shell's (one poll, then a quiet
// wait): the HTTP GET to the server, reading the record, the decisions (image by problem state,
// problem tracker, release marker) and, when the problem state changes, the tray image set through
// the platform's own tray icon (build_tray, as the shell builds it) on the main thread's loop. The
// headline is the paced poll with the image unchanged, over every thread of this process, counted
// as /proc/<pid>/task/*/schedstat counts it (the scheduler's own run time, not sampled ticks), from
// the start of one poll to the start of the next.
//
// On Linux the server is a process of its own, launched as the shell launches its server
// (SidecarController::spawn, through the supervisor), and it writes a request line for each
// request as PHP's built-in server does, so that the shell's output forwarders do their share too:
// this process holds the shell's side only.
//
// bench_poll_cycle [--pace MS] [POLLS [URL_UNCHANGED URL_CHANGING]]: POLLS paced polls of each kind
// (default 30, 1000 ms apart: the shell's are 20 s apart); against these two addresses instead of
// a server of its own (for example the Windows build under Wine against `bench_poll_cycle --serve`
// of the Linux build). The first address always answers with problems, the second alternates.
// bench_poll_cycle --serve: serves both until killed, printing their two addresses.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/http.hpp"
#include "tray/tray.hpp"
#include "tray/tray_poller.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "launch.hpp"
#include "linux_processes.hpp"
#include "main/readiness.hpp"
#include "platform/log_file.hpp"
#include "sidecar/sidecar_controller.hpp"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view record_tail =
    R"("last_new_problem_at":"2026-12-21T10:00:00+00:00","notifications_sound_enabled":true,)"
    R"("release":{"target":"windows-x86_64-nsis","version":"0.3.0","installed_version":"0.2.1",)"
    R"("release_url":"https://example.ru/download"},"checks":{"last_run":"2026-12-21T09:59:00Z","count":42}})";
const std::string problems_body =
    std::string(R"({"has_problems":true,"problem_domains":["mail.example.ru","portal.example.ru"],)") +
    std::string(record_tail);
const std::string clear_body = std::string(R"({"has_problems":false,"problem_domains":[],)") + std::string(record_tail);

std::string response_with(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// ---- the server -------------------------------------------------------------------------------

#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
void close_socket(Socket s) { ::close(s); }
#endif

// A listener on 127.0.0.1 answering every request with the problems record, or, when
// `alternating`, with the problems and the clear record in turn; each request then gets a line
// on standard error like the one PHP's built-in server writes.
struct RecordServer {
    Socket listener;
    std::uint16_t port = 0;
    bool alternating;

    explicit RecordServer(bool alternates) : alternating(alternates) {
        listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    std::string url() const { return malvek::tray_status_url(port); }

    [[noreturn]] void serve() {
        const std::string problems = response_with(problems_body), clear = response_with(clear_body);
        for (std::size_t n = 0;; ++n) {
            Socket client = ::accept(listener, nullptr, nullptr);
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int got = int(::recv(client, buffer, sizeof buffer, 0));
                if (got <= 0) break;
                request.append(buffer, std::size_t(got));
            }
            // The readiness wait's probe connects and sends nothing.
            if (!request.starts_with("GET ")) {
                close_socket(client);
                --n;
                continue;
            }
            const std::string& response = alternating && n % 2 ? clear : problems;
            for (std::string_view rest = response; !rest.empty();) {
                int sent = int(::send(client, rest.data(), int(rest.size()), 0));
                if (sent <= 0) break;
                rest.remove_prefix(std::size_t(sent));
            }
            close_socket(client);
            const std::string line = "[Mon Dec 21 10:00:00 2026] 127.0.0.1:40000 [200]: GET " +
                                     request.substr(4, request.find(' ', 4) - 4) + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
    }
};

int serve_both(const fs::path* port_file) {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    RecordServer unchanged(false), changing(true);
    if (port_file) {
        std::ofstream(port_file->string() + ".changing") << changing.port << "\n";
        std::ofstream(*port_file) << unchanged.port << "\n";
    } else {
        std::printf("%s\n%s\n", unchanged.url().c_str(), changing.url().c_str());
        std::fflush(stdout);
    }
    std::thread([&] { changing.serve(); }).detach();
    unchanged.serve();
}

// ---- the CPU counts ---------------------------------------------------------------------------

// Nanoseconds of CPU so far: every thread of the process, and the poller's and main thread's own.
struct CpuSample {
    double all_ns = 0, poller_ns = 0, main_ns = 0;
};

class CpuCounter {
public:
    // On the main thread.
    CpuCounter() {
#ifdef _WIN32
        main_ = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentThreadId());
#else
        main_tid_ = gettid();
#endif
    }
    // On the poller's thread, before the first sample.
    void poller_is_this_thread() {
#ifndef _WIN32
        poller_tid_ = gettid();
#endif
    }

    CpuSample now() {
        CpuSample s;
#ifdef _WIN32
        FILETIME created, exited, kernel, user;
        auto ns = [](const FILETIME& a, const FILETIME& b) {
            auto v = [](const FILETIME& f) { return (ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
            return double(v(a) + v(b)) * 100;
        };
        GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
        s.poller_ns = ns(kernel, user);
        GetThreadTimes(main_, &created, &exited, &kernel, &user);
        s.main_ns = ns(kernel, user);
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        s.all_ns = ns(kernel, user);
#else
        // The threads' schedstat files stay open, so that a sample costs one read each; they are
        // opened again when the number of threads changes.
        if (thread_count() != tasks_.size()) open_tasks();
        for (const auto& [tid, fd] : tasks_) {
            char text[128];
            const ssize_t n = pread(fd, text, sizeof text - 1, 0);
            if (n <= 0) continue;
            text[n] = 0;
            const double run_ns = std::strtod(text, nullptr);  // the first field: time on the CPU, ns
            s.all_ns += run_ns;
            if (tid == poller_tid_) s.poller_ns = run_ns;
            if (tid == main_tid_) s.main_ns = run_ns;
        }
#endif
        return s;
    }

private:
#ifdef _WIN32
    HANDLE main_ = nullptr;
#else
    std::size_t thread_count() const {
        char text[1024];
        const ssize_t n = pread(stat_fd_, text, sizeof text - 1, 0);
        if (n <= 0) return 0;
        text[n] = 0;
        // The 20th field, counted after the command name's closing parenthesis.
        const char* field = std::strrchr(text, ')');
        for (int i = 0; field && i < 18; ++i) field = std::strchr(field + 1, ' ');
        return field ? std::size_t(std::atol(field + 1)) : 0;
    }
    void open_tasks() {
        for (const auto& [tid, fd] : tasks_) close(fd);
        tasks_.clear();
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            if (int fd = open((task.path() / "schedstat").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
                tasks_.emplace_back(std::atoi(task.path().filename().c_str()), fd);
    }

    int main_tid_ = 0, poller_tid_ = 0;
    int stat_fd_ = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    std::vector<std::pair<int, int>> tasks_;
#endif
};

#ifndef _WIN32
// --observe PID POLLER_TID MAIN_TID START_NS PACE_NS COUNT: at START - PACE/2 and then every PACE
// (monotonic clock), a line "all poller main": the nanoseconds on the CPU of all of PID's threads,
// of the poller's and of the main thread, from their schedstat files.
int observe(const std::vector<std::string>& args) {
    const std::string pid = args[1];
    const long long poller = std::atoll(args[2].c_str()), main = std::atoll(args[3].c_str());
    const long long start = std::atoll(args[4].c_str()), pace = std::atoll(args[5].c_str());
    const int count = std::atoi(args[6].c_str());
    std::string out;
    for (int k = 0; k < count; ++k) {
        const long long at = start - pace / 2 + k * pace;
        timespec when{time_t(at / 1000000000), long(at % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
        }
        double all = 0, poller_ns = 0, main_ns = 0;
        for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task")) {
            double run_ns = 0;
            std::ifstream(task.path() / "schedstat") >> run_ns;
            all += run_ns;
            const long long tid = std::atoll(task.path().filename().c_str());
            if (tid == poller) poller_ns = run_ns;
            if (tid == main) main_ns = run_ns;
        }
        char line[128];
        std::snprintf(line, sizeof line, "%.0f %.0f %.0f\n", all, poller_ns, main_ns);
        out += line;
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}
#endif

struct Interval {
    double all_us, poller_us, main_us;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

void print_row(const char* what, const std::vector<Interval>& intervals) {
    std::vector<double> all, poller, main, other;
    for (const auto& i : intervals) {
        all.push_back(i.all_us);
        poller.push_back(i.poller_us);
        main.push_back(i.main_us);
        other.push_back(i.all_us - i.poller_us - i.main_us);
    }
    std::printf("%-48s %5zu %8.1f %8.1f %8.1f %8.1f %8.1f\n", what, intervals.size(), percentile(all, 0.5),
                percentile(all, 0.9), percentile(poller, 0.5), percentile(main, 0.5), percentile(other, 0.5));
}

struct Addresses {
    std::string unchanged, changing;
};

// The measurements, on the poller's thread; the tray's image is set on the main thread.
int measure(CpuCounter& cpu, const malvek::BuiltTray& tray, const Addresses& urls, int polls,
            std::chrono::milliseconds pace) {
    using namespace malvek;
    cpu.poller_is_this_thread();
#ifndef _WIN32
    pthread_setname_np(pthread_self(), "tray poller");  // for a profiler's view of the run
#endif
    auto marker_dir = fs::temp_directory_path() / "malvek-bench-poll-cycle" / "release-notified";
    fs::remove_all(marker_dir.parent_path());

    std::size_t failures = 0, images = 0;
    auto services = [&] {
        return TrayPollerServices{
            .http_get =
                [&](std::string_view u, std::chrono::milliseconds limit) {
                    auto response = platform::http_get_bounded(u, limit, tray_status_max_body);
                    if (!response || response->status != 200) {
                        if (failures++ == 0)
                            std::printf("a poll failed: %s\n", response ? std::to_string(response->status).c_str()
                                                                       : response.error().text.c_str());
                    }
                    return response;
                },
            .set_image =
                [&](const platform::RgbaImage& image) {
                    ++images;
                    (void)tray.icon->set_image(image);
                },
            .notify = [](std::string_view, std::string_view) {},
            .play_sound = [] {},
            .markers = std::make_shared<MarkerFolder>(marker_dir),
            .log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); },
        };
    };
    // The poller's own step against each server, as the shell's poller thread makes it.
    auto port_of = [](const std::string& url) { return std::uint16_t(std::atoi(url.c_str() + url.rfind(':') + 1)); };
    TrayPoller unchanged(services(), tray.icons, port_of(urls.unchanged));
    TrayPoller changing(services(), tray.icons, port_of(urls.changing));
    StopSignal never;
    auto step = [&](TrayPoller& poller) { (void)poller.step(never); };
    for (int i = 0; i < 10; ++i) {  // the first requests, the marker claimed, the icons made
        step(unchanged);
        step(changing);
    }
    if (failures) {
        std::printf("the server did not answer\n");
        return 1;
    }

    // One poll at the start of each interval, then the quiet rest of it; the interval's CPU is
    // what the poll cost, the answer's request line through the forwarders included.
    auto paced = [&](auto&& action) {
        std::vector<Interval> intervals;
#ifdef _WIN32
        CpuSample last = cpu.now();
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < polls; ++i) {
            action();
            next += pace;
            std::this_thread::sleep_until(next);
            const CpuSample now = cpu.now();
            intervals.push_back({(now.all_ns - last.all_ns) / 1e3, (now.poller_ns - last.poller_ns) / 1e3,
                                 (now.main_ns - last.main_ns) / 1e3});
            last = now;
        }
#else
        // Another process reads the threads' counts halfway between two polls, so that reading
        // them costs this process nothing.
        const auto start = std::chrono::steady_clock::now() + 300ms;
        const auto start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        const fs::path samples = marker_dir.parent_path() / "samples";
        bench::Child observer = bench::spawn_child(
            {fs::read_symlink("/proc/self/exe"), "--observe", std::to_string(getpid()), std::to_string(gettid()),
             std::to_string(getpid()), std::to_string(start_ns),
             std::to_string(std::chrono::nanoseconds(pace).count()), std::to_string(polls + 1)},
            {}, samples);
        for (int i = 0; i < polls; ++i) {
            std::this_thread::sleep_until(start + i * pace);
            action();
        }
        if (!observer || bench::reap(observer) != 0) return intervals;
        std::istringstream in(bench::read_file(samples));
        std::vector<CpuSample> taken;
        for (CpuSample sample; in >> sample.all_ns >> sample.poller_ns >> sample.main_ns;) taken.push_back(sample);
        for (std::size_t i = 1; i < taken.size(); ++i)
            intervals.push_back({(taken[i].all_ns - taken[i - 1].all_ns) / 1e3,
                                 (taken[i].poller_ns - taken[i - 1].poller_ns) / 1e3,
                                 (taken[i].main_ns - taken[i - 1].main_ns) / 1e3});
#endif
        return intervals;
    };
    auto back_to_back = [&](auto&& action) {
        const int n = 500;
        const CpuSample start = cpu.now();
        for (int i = 0; i < n; ++i) action();
        const CpuSample end = cpu.now();
        return std::vector<Interval>{{(end.all_ns - start.all_ns) / 1e3 / n, (end.poller_ns - start.poller_ns) / 1e3 / n,
                                      (end.main_ns - start.main_ns) / 1e3 / n}};
    };

    const auto idle = paced([] {});
    const auto unchanged_polls = paced([&] { step(unchanged); });
    const auto changing_polls = paced([&] { step(changing); });
    const auto warm = back_to_back([&] { step(unchanged); });
    // The poll's two halves, each paced alone.
    const auto get_alone = paced([&] {
        (void)platform::http_get_bounded(urls.unchanged, tray_request_limit, tray_status_max_body);
    });
    const auto effects_alone = paced([&] {
        if (auto read = parse_tray_status(problems_body)) unchanged.handle(*read);
    });

    std::vector<double> headline;
    for (const auto& i : unchanged_polls) headline.push_back(i.all_us);
#ifdef _WIN32
    const char* counted = "the process's times from the system (in its clock's ticks)";
#else
    const char* counted = "/proc/<pid>/task/*/schedstat, read by another process";
#endif
    std::printf("one paced poll, image unchanged: %.1f us of CPU over all threads (median of %d, one poll every %lld ms; "
                "counted from %s; goal 400)\n\n",
                percentile(headline, 0.5), polls, static_cast<long long>(pace.count()), counted);
    std::printf("us of CPU per interval (the poll and the quiet rest until the next one)\n");
    std::printf("%-48s %5s %8s %8s %8s %8s %8s\n", "", "runs", "all", "all p90", "poller", "main", "others");
    print_row("paced poll, image unchanged", unchanged_polls);
    print_row("paced poll, image changes each time", changing_polls);
    print_row("interval without a poll", idle);
    print_row("paced: the HTTP GET alone", get_alone);
    print_row("paced: reading the record and acting on it alone", effects_alone);
    print_row("back to back, warm caches (per poll; not paced)", warm);
    std::printf("(others: the output forwarders with the server's request lines, and any thread of the libraries)\n");
    fs::remove_all(marker_dir.parent_path());
    if (failures) std::printf("%zu polls failed: the figures above do not hold\n", failures);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace malvek;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Launched as the shell launches its server: "artisan app:serve-local-api --port-file PATH".
    if (args.size() == 4 && args[0] == "artisan") {
        const fs::path port_file = args[3];
        return serve_both(&port_file);
    }
    if (args.size() == 1 && args[0] == "--serve") return serve_both(nullptr);
#ifndef _WIN32
    if (args.size() == 7 && args[0] == "--observe") return observe(args);
#endif

    auto pace = 1000ms;
    if (args.size() >= 2 && args[0] == "--pace") {
        pace = std::chrono::milliseconds(std::max(1, std::atoi(args[1].c_str())));
        args.erase(args.begin(), args.begin() + 2);
    }
    const int polls = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 30;
    if (args.size() == 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: %s [--pace MS] [POLLS [URL_UNCHANGED URL_CHANGING]] | --serve\n", argv[0]);
        return 2;
    }
    Addresses urls;
    if (args.size() == 3) urls = {args[1], args[2]};

#ifdef _WIN32
    if (urls.unchanged.empty()) {
        std::fprintf(stderr, "on Windows, give the addresses of `bench_poll_cycle --serve`\n");
        return 2;
    }
#else
    // The server, as the shell launches it.
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    const fs::path work = build / "bench-poll-cycle";
    fs::remove_all(work);
    fs::create_directories(work / "app");
    std::shared_ptr<SidecarController> server;
    if (urls.unchanged.empty()) {
        // As in the shell, the server's lines go to the log and to standard error; here standard
        // error is a file, so that they do not cover the figures.
        (void)platform::start_log_file(work / "logs");
        std::fflush(stderr);
        if (FILE* lines = std::freopen((work / "stderr").c_str(), "w", stderr); !lines) return 2;
        auto launched = SidecarController::spawn(ServerPaths{fs::read_symlink("/proc/self/exe"), work / "app", work,
                                                             work / "server.port"},
                                                 "0.2.1", {});
        if (!launched) {
            std::printf("%s\n", launched.error().text.c_str());
            return 2;
        }
        server = *launched;
        auto port = wait_until_ready(work / "server.port", 10s);
        auto changing = bench::read_file(work / "server.port.changing");
        if (!port || changing.empty()) {
            std::printf("the server did not get ready\n");
            return 2;
        }
        urls = {tray_status_url(*port), tray_status_url(std::uint16_t(std::atoi(changing.c_str())))};
    }
    // The tray needs a desktop: without one, a headless session of its own.
    std::optional<bench::HeadlessSession> session;
    if (!std::getenv("DISPLAY")) {
        const fs::path script =
            fs::canonical(build / "bin" / "app").parent_path().parent_path() / "scripts" / "headless-session.sh";
        session.emplace(script, build / "bench-poll-cycle-session");
        if (!session->started) {
            std::fprintf(stderr, "no display, and the headless session did not start\n");
            return 2;
        }
        for (const auto& [key, value] : session->vars) setenv(key.c_str(), value.c_str(), 1);
    }
#endif
    std::printf("server: %s and %s\n", urls.unchanged.c_str(), urls.changing.c_str());

    CpuCounter cpu;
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
            poller = std::thread([&app, &status, &cpu, &urls, polls, pace, built] {
                status = measure(cpu, *built, urls, polls, pace);
                app.request_exit(0);
            });
        },
        [](platform::App&, platform::RunEvent) {},
        [](const Error& error) { std::fprintf(stderr, "%s\n", error.text.c_str()); });
    if (poller.joinable()) poller.join();
#ifndef _WIN32
    if (server) server->stop();
    if (status == 0) fs::remove_all(work);
#endif
    return app_status != 0 ? app_status : status;
}
