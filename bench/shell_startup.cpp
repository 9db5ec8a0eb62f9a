// Start-up and close of the built shell on the demo server, beside a bare GTK + WebKitGTK window
// on the same page, in one headless session. Each run launches, in turn:
//   the shell: exec -> window mapped, -> readiness (the server's port file written), -> the
//     page's request, -> first page pixel; the memory of its processes once the page shows; then
//     its window closed the way a window manager closes it, timed to the shell's own process
//     exiting, to the server's tree (supervisor and keeper included) being gone, and to the whole
//     tree (the shell, the engine's processes and the server's tree) being gone, with the exit
//     status and the port and pid files checked;
//   the demo server alone, started by hand as the shell starts it: exec -> port file;
//   the bare window (bench_idle_cpu_bare_window) on that server's page, with the acceleration
//     the shell picks on this machine and with the engine's default: the same times, no
//     readiness of its own.
// The first page pixel is the first drawing, reported by the X damage extension, that brings
// the page header's colour into the window; the readiness and request times come from inotify.
//   bench_shell_startup [runs]      (Linux; run from the build tree: it uses ../bin/malvek)
#ifndef _WIN32
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launch.hpp"
#include "linux_processes.hpp"
#include "paint_watch.hpp"
#include "platform/linux/gl_probe.hpp"

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

using namespace malvek::bench;

namespace {

// The demo dashboard's header; neither the loading page nor an empty window has it.
constexpr std::uint32_t page_colour = 0x1f5fa8;
constexpr long page_colour_pixels = 2000;  // the header is some 70 000 of them
constexpr const char* shell_title = "МАЛВЕК";
constexpr auto launch_limit = 60s;
constexpr auto close_limit = 30s;

double ms_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Milliseconds from the exec; negative for not seen.
struct StartTimes {
    double mapped = -1, ready = -1, request = -1, painted = -1;
    long read_backs = 0;
};

struct CloseTimes {
    // From sending the close request: the shell's (or bare window's) own process exited; the
    // server's tree gone; every process of the whole tree gone (engine's processes included).
    double exit = -1, server_tree_gone = -1, all_gone = -1;
    int status = -1;
};

struct Run {
    StartTimes shell, slow_shell, tree_100, tree_1000, bare_as_shell, bare_default;
    CloseTimes shell_close, slow_shell_close, tree_100_close, tree_1000_close, bare_close;
    double server_alone_ms = -1;
    long ui_rss_kb = -1, ui_pss_kb = -1, web_pss_kb = -1, server_pss_kb = -1, supervisor_pss_kb = -1;  // -1: not measured
    std::vector<std::string> faults;
};

// What a launch is waited for: the port file in `port_folder` (none when empty), and a line
// holding `request_needle` written to `log` past `log_offset`.
struct StartWatch {
    fs::path port_folder;
    fs::path log;
    std::string request_needle;
    std::size_t log_offset = 0;
};

// Follows `child`, started at `start`, until its page is painted and every awaited file event
// has come; false if it ends or the limit passes first.
bool follow_start(Child& child, clock_type::time_point start, PaintWatch& x, FileEvents& files, const StartWatch& w,
                  StartTimes& t) {
    const int port_wd = w.port_folder.empty() ? -1 : files.watch_folder(w.port_folder);
    const int log_wd = files.watch_file(w.log);
    auto done = [&] { return t.painted >= 0 && t.request >= 0 && (port_wd < 0 || t.ready >= 0); };
    bool ended = false;
    while (!done()) {
        const auto& seen = x.dispatch();
        if (seen.mapped && t.mapped < 0) t.mapped = ms_between(start, *seen.mapped);
        if (seen.painted && t.painted < 0) t.painted = ms_between(start, *seen.painted);
        t.read_backs = seen.read_backs;
        if (done()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + launch_limit - clock_type::now());
        if (left <= 0ms || ended) break;
        pollfd fds[] = {{x.fd(), POLLIN, 0}, {files.fd(), POLLIN, 0}, {child.pidfd, POLLIN, 0}};
        poll(fds, 3, int(left.count()));
        const auto now = clock_type::now();
        if (fds[1].revents & POLLIN)
            for (const auto& e : files.read_events()) {
                if (e.wd == port_wd && e.name == "server.port" && t.ready < 0) t.ready = ms_between(start, now);
                if (e.wd == log_wd && t.request < 0 &&
                    read_file(w.log).find(w.request_needle, w.log_offset) != std::string::npos)
                    t.request = ms_between(start, now);
            }
        ended = (fds[2].revents & POLLIN) != 0;  // one more look at the display, then give up
    }
    if (port_wd >= 0) files.unwatch(port_wd);
    files.unwatch(log_wd);
    return done();
}

std::vector<int> descendants(int pid, const std::multimap<int, int>& children) {
    std::vector<int> tree;
    for (auto [it, end] = children.equal_range(pid); it != end; ++it) tree.push_back(it->second);
    for (std::size_t k = 0; k < tree.size(); ++k)
        for (auto [it, end] = children.equal_range(tree[k]); it != end; ++it) tree.push_back(it->second);
    return tree;
}

// Closes the watched window as a window manager does and times the child's end, the end of
// `server_tree` (processes that must go with it) and the end of everything below the child;
// SIGTERM when the window would not take the request.
CloseTimes close_and_wait(Child& child, PaintWatch& x, const std::vector<int>& server_tree,
                          std::vector<std::string>& faults, const char* what) {
    CloseTimes c;
    std::vector<pollfd> fds{{child.pidfd, POLLIN, 0}};
    std::vector<int> pids{child.pid};
    std::vector<bool> of_server{false};
    std::vector<int> everything = descendants(child.pid, process_children());
    for (int p : server_tree)
        if (std::find(everything.begin(), everything.end(), p) == everything.end()) everything.push_back(p);
    for (int p : everything)
        if (int fd = open_pidfd(p); fd >= 0) {
            fds.push_back({fd, POLLIN, 0});
            pids.push_back(p);
            of_server.push_back(std::find(server_tree.begin(), server_tree.end(), p) != server_tree.end());
        }
    std::size_t server_open = std::size_t(std::count(of_server.begin(), of_server.end(), true));
    std::size_t open = fds.size();
    if (server_open == 0) c.server_tree_gone = 0;
    const auto start = clock_type::now();
    if (!x.close_window()) {
        faults.push_back(std::string(what) + ": no window that takes WM_DELETE_WINDOW, ended by SIGTERM");
        kill(child.pid, SIGTERM);
    }
    while (open > 0 && clock_type::now() - start < close_limit) {
        poll(fds.data(), nfds_t(fds.size()), 100);
        const auto now = clock_type::now();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
            if (i == 0) c.exit = ms_between(start, now);
            else close(fds[i].fd);
            if (of_server[i] && --server_open == 0) c.server_tree_gone = ms_between(start, now);
            if (--open == 0) c.all_gone = ms_between(start, now);
            fds[i].fd = -1;  // poll ignores it from now on
        }
    }
    for (std::size_t i = 1; i < fds.size(); ++i)
        if (fds[i].fd >= 0) {
            kill(pids[i], SIGKILL);  // an outliver must not stay in the session
            close(fds[i].fd);
        }
    if (c.exit < 0) {
        faults.push_back(std::string(what) + ": still running " + std::to_string(close_limit.count()) + " s after the close");
        kill(child.pid, SIGKILL);
    } else if (c.server_tree_gone < 0) {
        faults.push_back(std::string(what) + ": part of the server's tree outlived the close");
    } else if (c.all_gone < 0) {
        faults.push_back(std::string(what) + ": one of the engine's processes outlived the close");
    }
    c.status = reap(child);
    return c;
}

bool is_supervisor(int pid) { return command_name(pid).starts_with("malvek-supervis"); }

// The shell's own process, its supervisor (two processes of the program malvek-supervisor:
// the shell's), the server beneath them, and the engine's processes (the web and network
// processes): everything else below the shell.
void measure_memory(int pid, Run& r) {
    auto children = process_children();
    r.web_pss_kb = r.server_pss_kb = r.supervisor_pss_kb = 0;
    r.ui_rss_kb = smaps_kb(pid, "Rss:");
    r.ui_pss_kb = smaps_kb(pid, "Pss:");
    for (auto [it, end] = children.equal_range(pid); it != end; ++it) {
        const int child = it->second;
        const bool supervisor = is_supervisor(child);
        std::vector<int> tree = descendants(child, children);
        tree.push_back(child);
        for (int q : tree)
            (!supervisor ? r.web_pss_kb : is_supervisor(q) ? r.supervisor_pss_kb : r.server_pss_kb) += smaps_kb(q, "Pss:");
    }
}

// The server's tree below the shell: its supervisor, the keeper and what they started.
std::vector<int> server_tree(int shell_pid) {
    auto children = process_children();
    std::vector<int> tree;
    for (auto [it, end] = children.equal_range(shell_pid); it != end; ++it)
        if (is_supervisor(it->second)) {
            tree.push_back(it->second);
            for (int q : descendants(it->second, children)) tree.push_back(q);
        }
    return tree;
}

struct Paths {
    fs::path shell, bare_window, app, session;
    fs::path slow_shell;  // the same shell whose server's interpreter starts `server_delay` late
    // The same shell whose server starts 99 and 999 sleeping children first: trees of 100 and
    // 1000 processes for the close.
    fs::path shell_100, shell_1000;
};

// How late the slow install's server starts: long enough for the shell's toolkit and web engine to
// be up before it, so that readiness -> first pixel is the shell's own path from a warm engine.
constexpr auto server_delay = 1s;

// A copy of the shell beside the same supervisor and app, whose interpreter is a script that runs
// `before` and then the real one.
fs::path make_wrapped_install(const Paths& p, const std::string& name, const std::string& before) {
    const fs::path root = p.session.parent_path() / name;
    fs::remove_all(root);
    fs::create_directories(root / "app" / "php");
    fs::copy_file(p.shell, root / "malvek");  // a copy: the shell finds its app beside its real path
    fs::create_symlink(fs::canonical(p.shell.parent_path() / "malvek-supervisor"), root / "malvek-supervisor");
    for (const auto& entry : fs::directory_iterator(p.app))
        if (entry.path().filename() != "php") fs::create_symlink(fs::canonical(entry.path()), root / "app" / entry.path().filename());
    for (const auto& entry : fs::directory_iterator(p.app / "php"))
        if (entry.path().filename() != "php")
            fs::create_symlink(fs::canonical(entry.path()), root / "app" / "php" / entry.path().filename());
    const fs::path wrapper = root / "app" / "php" / "php";
    std::ofstream(wrapper) << "#!/bin/sh\n" << before << "\nexec '" << fs::canonical(p.app / "php" / "php").string()
                           << "' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return root / "malvek";
}

fs::path make_slow_install(const Paths& p) {
    return make_wrapped_install(p, "bench-slow-install",
                                "sleep " + std::to_string(std::chrono::duration<double>(server_delay).count()));
}

// The server with `processes` - 1 sleeping children (which stay its children once it runs).
fs::path make_tree_install(const Paths& p, int processes) {
    return make_wrapped_install(p, "bench-tree-install-" + std::to_string(processes),
                                "i=1; while [ $i -lt " + std::to_string(processes) + " ]; do sleep 600 & i=$((i+1)); done");
}

// SIGKILL of a process group of `processes` sleeping processes until the last is gone: the floor
// for ending a tree of that size here.
double group_kill_ms(int processes) {
    std::vector<int> pidfds;
    pid_t group = 0;
    for (int i = 0; i < processes; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, group);
            execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (i == 0) group = pid;
        setpgid(pid, group);
        pidfds.push_back(open_pidfd(pid));
    }
    const auto start = clock_type::now();
    kill(-group, SIGKILL);
    for (int fd : pidfds) {
        pollfd gone{fd, POLLIN, 0};
        poll(&gone, 1, 10000);
    }
    const double ms = ms_between(start, clock_type::now());
    for (int fd : pidfds) close(fd);
    while (waitpid(-group, nullptr, 0) > 0) {
    }
    return ms;
}

enum class Install { regular, slow, tree_100, tree_1000 };

// Runs one shell to its painted page and closes it; only the regular install gives the memory
// figures.
void run_shell(const Paths& p, const HeadlessSession& session, PaintWatch& x, FileEvents& files, int index, Run& r,
               Install install = Install::regular) {
    const bool slow = install != Install::regular;
    const char* names[] = {"run-", "slow-run-", "tree-100-run-", "tree-1000-run-"};
    const fs::path shells[] = {p.shell, p.slow_shell, p.shell_100, p.shell_1000};
    StartTimes* starts[] = {&r.shell, &r.slow_shell, &r.tree_100, &r.tree_1000};
    CloseTimes* closes[] = {&r.shell_close, &r.slow_shell_close, &r.tree_100_close, &r.tree_1000_close};
    const auto which = std::size_t(install);
    const fs::path run_dir = p.session / (names[which] + std::to_string(index));
    const fs::path data_home = run_dir / "data";
    const fs::path data_dir = data_home / "dev.malvek.desktop";  // made here, so that it can be watched
    const fs::path port_file = data_dir / "server.port";
    const fs::path pid_file = data_dir / "storage" / "runtime" / "server.pid";
    const fs::path log = run_dir / "shell.log";
    fs::remove_all(run_dir);
    fs::create_directories(data_dir);
    auto env = session.vars;
    env["XDG_DATA_HOME"] = data_home.string();

    const auto start = clock_type::now();
    Child shell = spawn_child({shells[which].string()}, env, log);
    if (!shell) {
        r.faults.push_back("the shell did not start");
        return;
    }
    x.expect(shell.pid, shell_title, page_colour, page_colour_pixels);
    StartTimes& times = *starts[which];
    CloseTimes& close = *closes[which];
    if (!follow_start(shell, start, x, files, {data_dir, log, "[malvek-server] GET / ", 0}, times)) {
        r.faults.push_back("the shell's page did not show (see " + log.string() + ")");
        if (pollfd ended{shell.pidfd, POLLIN, 0}; poll(&ended, 1, 0) == 1) {
            close.status = reap(shell);
            r.faults.push_back("the shell ended by itself with status " + std::to_string(close.status));
            return;
        }
    }

    std::this_thread::sleep_for(2s);  // let the page settle before measuring memory
    if (!slow) measure_memory(shell.pid, r);

    const std::vector<int> tree = server_tree(shell.pid);
    if (tree.size() < 3) r.faults.push_back("no supervisor, keeper and server below the shell");
    if (!fs::exists(port_file) || !fs::exists(pid_file)) r.faults.push_back("the port or pid file was not there");
    close = close_and_wait(shell, x, tree, r.faults, "the shell");
    if (close.status != 0) r.faults.push_back("the shell's exit status was " + std::to_string(close.status));
    if (fs::exists(port_file) || fs::exists(pid_file)) r.faults.push_back("the port or pid file outlived the shell");
}

void run_bare(const Paths& p, const HeadlessSession& session, PaintWatch& x, FileEvents& files, int index, Run& r) {
    const fs::path run_dir = p.session / ("run-" + std::to_string(index)) / "bare";
    const fs::path port_file = run_dir / "server.port";
    const fs::path server_log = run_dir / "server.log";
    fs::remove_all(run_dir);
    fs::create_directories(run_dir);
    auto env = session.vars;
    env["MALVEK_DATA_DIR"] = run_dir.string();

    const int port_wd = files.watch_folder(run_dir);
    const auto server_start = clock_type::now();
    Child server = spawn_child({(p.app / "php" / "php").string(), "artisan", "app:serve-local-api", "--port-file",
                                port_file.string()},
                               env, server_log, p.app);
    for (bool written = false; server && !written && clock_type::now() - server_start < launch_limit;) {
        pollfd fds[] = {{files.fd(), POLLIN, 0}, {server.pidfd, POLLIN, 0}};
        poll(fds, 2, 1000);
        for (const auto& e : files.read_events())
            if (e.wd == port_wd && e.name == "server.port" && !written) {
                r.server_alone_ms = ms_between(server_start, clock_type::now());
                written = true;
            }
        if (fds[1].revents & POLLIN) break;
    }
    files.unwatch(port_wd);
    std::string port = read_file(port_file);
    std::erase_if(port, [](char c) { return c < '0' || c > '9'; });
    if (r.server_alone_ms < 0 || port.empty()) {
        r.faults.push_back("the bare window's server reported no port (see " + server_log.string() + ")");
        if (server) {
            kill(server.pid, SIGTERM);
            reap(server);
        }
        return;
    }
    const std::string url = "http://127.0.0.1:" + port + "/";

    for (auto [policy, times] : {std::pair{"shell", &r.bare_as_shell}, std::pair{"default", &r.bare_default}}) {
        const std::size_t offset = read_file(server_log).size();
        const auto start = clock_type::now();
        Child bare = spawn_child({p.bare_window.string(), url, policy}, session.vars, run_dir / "bare.log");
        if (!bare) {
            r.faults.push_back("the bare window did not start");
            continue;
        }
        x.expect(bare.pid, "", page_colour, page_colour_pixels);
        if (!follow_start(bare, start, x, files, {{}, server_log, "GET / ", offset}, *times))
            r.faults.push_back(std::string("the bare window (") + policy + ") did not show the page");
        auto close = close_and_wait(bare, x, {}, r.faults, "the bare window");
        if (std::string(policy) == "shell") r.bare_close = close;
    }
    kill(server.pid, SIGTERM);
    reap(server);
}

double median_of(const std::vector<Run>& runs, const std::function<double(const Run&)>& field) {
    std::vector<double> values;
    for (const auto& r : runs)
        if (double v = field(r); v >= 0) values.push_back(v);
    return values.empty() ? -1 : median(values);
}

// A figure with `decimals` places, "-" for one not measured.
std::string fixed(double v, int decimals = 0) {
    if (v < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}
std::string cell(double v) { return fixed(v); }
std::string ratio(double a, double b) { return a < 0 || b <= 0 ? "-" : fixed(a / b, 2); }
std::string mib(double kb) { return kb < 0 ? "-" : fixed(kb / 1024, 1); }

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path build = self.parent_path().parent_path();
    Paths paths{build / "bin" / "malvek", self.parent_path() / "bench_idle_cpu_bare_window", build / "bin" / "app",
                build / "bench-session", {}};
    const fs::path source = fs::canonical(paths.app).parent_path().parent_path();
    const fs::path script = source / "scripts" / "headless-session.sh";
    for (const auto& needed : {paths.shell, paths.bare_window, script})
        if (!fs::exists(needed)) {
            std::fprintf(stderr, "needs %s\n", needed.c_str());
            return 2;
        }
    HeadlessSession session(script, paths.session);
    if (!session.started) {
        std::fprintf(stderr, "the headless session did not start\n");
        return 2;
    }
    PaintWatch x(session.vars["DISPLAY"]);
    if (!x.ok()) {
        std::fprintf(stderr, "no X display with the damage and fixes extensions at %s\n", session.vars["DISPLAY"].c_str());
        return 2;
    }
    FileEvents files;
    paths.slow_shell = make_slow_install(paths);
    paths.shell_100 = make_tree_install(paths, 100);
    paths.shell_1000 = make_tree_install(paths, 1000);
    const char* shell_policy = malvek::platform::linux_desktop::hardware_gl_available() ? "engine default" : "never";
    std::printf("load average before: %s", read_file("/proc/loadavg").c_str());
    std::printf("the shell's acceleration policy here: %s\n", shell_policy);

    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run r;
        run_shell(paths, session, x, files, i, r);
        run_shell(paths, session, x, files, i, r, Install::slow);
        run_shell(paths, session, x, files, i, r, Install::tree_100);
        run_shell(paths, session, x, files, i, r, Install::tree_1000);
        run_bare(paths, session, x, files, i, r);
        auto kb = [](long v) { return cell(double(v)); };
        std::printf("run %d: shell mapped %s, ready %s, request %s, pixel %s (%ld read-backs), close->shell exit %s, "
                    "->server tree gone %s, ->all gone %s, status %d; slow server: ready %s, pixel %s; bare pixel %s / default %s; server alone %s; "
                    "UI RSS %s KiB PSS %s KiB, supervisor PSS %s KiB, engine PSS %s KiB, server PSS %s KiB\n",
                    i + 1, cell(r.shell.mapped).c_str(), cell(r.shell.ready).c_str(), cell(r.shell.request).c_str(),
                    cell(r.shell.painted).c_str(), r.shell.read_backs, cell(r.shell_close.exit).c_str(),
                    cell(r.shell_close.server_tree_gone).c_str(), cell(r.shell_close.all_gone).c_str(), r.shell_close.status, cell(r.slow_shell.ready).c_str(),
                    cell(r.slow_shell.painted).c_str(), cell(r.bare_as_shell.painted).c_str(),
                    cell(r.bare_default.painted).c_str(), cell(r.server_alone_ms).c_str(), kb(r.ui_rss_kb).c_str(),
                    kb(r.ui_pss_kb).c_str(), kb(r.supervisor_pss_kb).c_str(), kb(r.web_pss_kb).c_str(),
                    kb(r.server_pss_kb).c_str());
        for (const auto& f : r.faults) std::printf("  FAILED: %s\n", f.c_str());
        std::fflush(stdout);
        results.push_back(std::move(r));
    }

    auto med = [&](auto field) { return median_of(results, field); };
    auto since_ready = [](const StartTimes& t) { return t.ready < 0 || t.painted < 0 ? -1 : t.painted - t.ready; };
    auto since_mapped = [](const StartTimes& t) { return t.mapped < 0 || t.painted < 0 ? -1 : t.painted - t.mapped; };
    std::printf("\nmedians of %d runs, ms; times from the exec unless said\n", runs);
    std::printf("  %-40s %7s %7s %8s %12s %12s %13s %13s %14s %12s\n", "", "mapped", "ready", "request", "first pixel",
                "ready->pixel", "mapped->pixel", "close->own exit", "->server tree", "->all gone");
    struct Row {
        std::string name;
        StartTimes Run::*start;
        CloseTimes Run::*close;
    };
    const std::vector<Row> rows{{"shell", &Run::shell, &Run::shell_close},
                                {"shell, server started 1 s late", &Run::slow_shell, &Run::slow_shell_close},
                                {"shell, server tree of 100 processes", &Run::tree_100, &Run::tree_100_close},
                                {"shell, server tree of 1000 processes", &Run::tree_1000, &Run::tree_1000_close},
                                {std::string("bare, acceleration as the shell (") + shell_policy + ")",
                                 &Run::bare_as_shell, &Run::bare_close},
                                {"bare, engine default", &Run::bare_default, nullptr}};
    for (const auto& row : rows) {
        auto s = [&](auto f) { return cell(med([&](const Run& r) { return f(r.*row.start); })); };
        auto c = [&](auto f) { return row.close ? cell(med([&](const Run& r) { return f(r.*row.close); })) : "-"; };
        const bool has_server = row.start != &Run::bare_as_shell && row.start != &Run::bare_default;
        std::printf("  %-40s %7s %7s %8s %12s %12s %13s %13s %14s %12s\n", row.name.c_str(),
                    s([](const StartTimes& t) { return t.mapped; }).c_str(),
                    s([](const StartTimes& t) { return t.ready; }).c_str(),
                    s([](const StartTimes& t) { return t.request; }).c_str(),
                    s([](const StartTimes& t) { return t.painted; }).c_str(), s(since_ready).c_str(),
                    s(since_mapped).c_str(), c([](const CloseTimes& t) { return t.exit; }).c_str(),
                    has_server ? c([](const CloseTimes& t) { return t.server_tree_gone; }).c_str() : "-",
                    c([](const CloseTimes& t) { return t.all_gone; }).c_str());
    }
    std::printf("  %-40s %7s %7s\n", "server alone (exec -> port file)", "",
                cell(med([](const Run& r) { return r.server_alone_ms; })).c_str());
    std::printf("  (ready: the server's port file written; request: the page's GET in the server's output; first "
                "pixel: the X damage report that brought the page header's colour into the window; close->own exit: "
                "the shell's or bare window's own process gone; ->server tree: the supervisor, its keeper and the "
                "server's processes gone; ->all gone: every process of the tree, the engine's included)\n");

    const double shell_pixel = med([](const Run& r) { return r.shell.painted; });
    const double bare_pixel = med([](const Run& r) { return r.bare_as_shell.painted; });
    const double bare_default_pixel = med([](const Run& r) { return r.bare_default.painted; });
    const double shell_mapped_pixel = med([&](const Run& r) { return since_mapped(r.shell); });
    const double bare_mapped_pixel = med([&](const Run& r) { return since_mapped(r.bare_as_shell); });
    for (int processes : {100, 1000}) {
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) ms.push_back(group_kill_ms(processes));
        std::printf("  %-40s %s ms (SIGKILL to the group until the last is gone)\n",
                    ("floor: a group of " + std::to_string(processes) + " processes").c_str(), fixed(median(ms), 1).c_str());
    }
    std::printf("exec -> first page pixel: shell %s ms, bare %s ms, ratio %s (bare with the engine's default %s ms, "
                "ratio %s); the shell's includes its server's start\n",
                cell(shell_pixel).c_str(), cell(bare_pixel).c_str(), ratio(shell_pixel, bare_pixel).c_str(),
                cell(bare_default_pixel).c_str(), ratio(shell_pixel, bare_default_pixel).c_str());
    std::printf("readiness -> first page pixel with the engine up before the server (started 1 s late): %s ms\n",
                cell(med([&](const Run& r) { return since_ready(r.slow_shell); })).c_str());
    std::printf("window mapped -> first page pixel: shell %s ms, bare %s ms, ratio %s\n", cell(shell_mapped_pixel).c_str(),
                cell(bare_mapped_pixel).c_str(), ratio(shell_mapped_pixel, bare_mapped_pixel).c_str());
    std::printf("memory once the page shows, MiB: UI RSS %s, UI PSS %s + supervisor PSS %s KiB = the shell's own %s; engine "
                "PSS %s, server PSS %s\n",
                mib(med([](const Run& r) { return double(r.ui_rss_kb); })).c_str(),
                mib(med([](const Run& r) { return double(r.ui_pss_kb); })).c_str(),
                cell(med([](const Run& r) { return double(r.supervisor_pss_kb); })).c_str(),
                mib(med([](const Run& r) { return r.ui_pss_kb < 0 ? -1.0 : double(r.ui_pss_kb + r.supervisor_pss_kb); })).c_str(),
                mib(med([](const Run& r) { return double(r.web_pss_kb); })).c_str(),
                mib(med([](const Run& r) { return double(r.server_pss_kb); })).c_str());
    std::printf("load average after: %s", read_file("/proc/loadavg").c_str());
    for (const auto& r : results)
        if (!r.faults.empty()) return 1;
    return 0;
}
#else
#include <cstdio>
int main() {
    std::puts("bench_shell_startup runs on Linux only");
    return 0;
}
#endif
