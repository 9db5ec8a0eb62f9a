/*
 * Runs the shell and the desktop tools around it as separate processes, then turns their output,
 * files and /proc entries into values a test can compare. Failure mostly comes back as an empty
 * value, false or -1 rather than an exception, so these calls can be polled through wait_until.
 * ShellProcess owns one spawned shell: wait_exit collects its exit status and the other methods
 * consult that status before signalling. The install helpers lay out a folder whose interpreter
 * may be this same test binary, re-entered in a child mode that serves pages through
 * serve_requests.
 */
#include "e2e_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/child_mode.hpp"

extern char** environ;

// The stand-in default browser: `--child record_url FILE URL` appends URL to FILE.
MALVEK_CHILD_MODE(record_url) {
    if (args.size() < 2) return 2;
    // Append mode lets several launches share one file; read_lines then sees one address per
    // launch, in order.
    std::ofstream out(args[0], std::ios::app);
    out << args[1] << '\n';
    return out ? 0 : 1;
}

namespace malvek::e2e {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The condition is tried before the clock is looked at, so a limit of zero still tests it
        // once; ShellProcess::running relies on that.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// Goes through the shell, so pipes, redirections and `&` work. Only standard output is captured.
// The status stays -1 when the pipe cannot be opened or the shell dies from a signal. Reading
// lasts until end of file, so a background process in the command must redirect its output, or the
// call waits for it too.
CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A file that cannot be opened reads as an empty string, which lets callers poll for one that has
// yet to appear.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string server_launch_cookie(const fs::path& data_dir) {
    const std::string pid = read_file(data_dir / "storage" / "runtime" / "server.pid");
    if (pid.empty()) return {};
    const std::string environment = read_file("/proc/" + std::to_string(std::atol(pid.c_str())) + "/environ");
    constexpr std::string_view variable = "MALVEK_LAUNCH_TOKEN=";
    for (std::size_t at = 0; at < environment.size();) {
        // Entries are separated by NUL bytes. The clamp covers a last entry without one, where
        // find gives npos. For "A=1\0B=2\0" (8 bytes) the entries are 0 to 3 and 4 to 7, then `at`
        // becomes 8 and the loop ends.
        const std::size_t end = std::min(environment.find('\0', at), environment.size());
        const std::string_view entry(environment.data() + at, end - at);
        // The prefix includes the equals sign, so a variable whose name merely starts the same way
        // does not match.
        if (entry.starts_with(variable)) return "malvek_launch=" + std::string(entry.substr(variable.size()));
        at = end + 1;
    }
    return {};
}

bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or a closing one, so
    // the last parenthesis is the reliable mark. The state letter follows it after one space,
    // hence the offset of 2.
    auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= text.size()) return false;
    return text[close_paren + 2] != 'Z';
}

fs::path shell_executable() { return MALVEK_SHELL_EXE; }

// Resolving the link gives an absolute path, which stays valid when written into scripts and
// desktop entries that other processes start from other folders.
fs::path test_executable() { return fs::read_symlink("/proc/self/exe"); }

namespace {

// The shell and its server supervisor (which it finds beside itself), and an empty app folder.
void copy_shell(const fs::path& dir) {
    fs::create_directories(dir / "app" / "php");
    fs::copy_file(shell_executable(), dir / "malvek", fs::copy_options::overwrite_existing);
    fs::copy_file(shell_executable().parent_path() / "malvek-supervisor", dir / "malvek-supervisor",
                  fs::copy_options::overwrite_existing);
}

}  // namespace

fs::path make_standin_install(const fs::path& dir) {
    copy_shell(dir);
    fs::copy_file(MALVEK_STANDIN_SERVER, dir / "app" / "php" / "php", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "app" / "artisan") << "stand-in\n";
    return dir / "malvek";
}

fs::path make_child_server_install(const fs::path& dir, const std::string& server_mode) {
    copy_shell(dir);
    const fs::path interpreter = dir / "app" / "php" / "php";
    // `exec` replaces the sh process, so the process id the shell gets and signals is the server's
    // own. "$@" passes the shell's arguments on unchanged, behind the mode name. The temporary
    // stream closes at the end of this statement; a script still open for writing could not be
    // executed.
    std::ofstream(interpreter) << "#!/bin/sh\nexec '" << test_executable().string() << "' --child " << server_mode
                               << " \"$@\"\n";
    // A file made by a stream has no execute permission, and without it the shell could not start
    // the interpreter.
    fs::permissions(interpreter, fs::perms::owner_all, fs::perm_options::add);
    std::ofstream(dir / "app" / "artisan") << "page server\n";
    return dir / "malvek";
}

ShellProcess::ShellProcess(const fs::path& exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& overrides, const fs::path& log_dir)
    : stdout_file_(log_dir / "shell.stdout"), stderr_file_(log_dir / "shell.stderr") {
    // Must come before the spawn, whose file actions open the two log files in this folder.
    fs::create_directories(log_dir);
    std::vector<std::string> argv_strings{exe.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings;
    // Inherited entries that an override replaces are left out, so each overridden name reaches
    // the child once, with the new value.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos && overrides.count(entry.substr(0, eq))) continue;
        env_strings.push_back(entry);
    }
    for (const auto& [name, value] : overrides) env_strings.push_back(name + "=" + value);
    // These arrays only point into the strings above. Neither string vector may change from here
    // until the spawn, and both arrays must end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn does not search PATH, so `exe` has to be a real path. A pid of -1 marks a start
    // that failed: the signalling methods then do nothing and wait_exit returns empty at once.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ShellProcess::~ShellProcess() {
    // Once status_ is set the child has been reaped and its process id may belong to another
    // process, so no signal may be sent.
    if (pid_ > 0 && !status_) {
        // An exit request first, so that a test that ends early still lets the shell stop its server.
        kill(pid_, SIGTERM);
        if (wait_exit(15s)) return;
        kill(pid_, SIGKILL);
        wait_exit(10s);
    }
}

void ShellProcess::kill_now() {
    // Sends the signal without collecting the child; a later wait_exit or the destructor does
    // that.
    if (pid_ > 0 && !status_) kill(pid_, SIGKILL);
}

bool ShellProcess::running() { return pid_ > 0 && !wait_exit(0ms); }

std::optional<int> ShellProcess::wait_exit(std::chrono::milliseconds limit) {
    // A child can be reaped only once, so the stored status answers later calls.
    if (status_ || pid_ <= 0) return status_;
    wait_until(
        [&] {
            int status = 0;
            // WNOHANG makes waitpid return 0 while the child runs, which leaves the pacing to
            // wait_until.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // A normal exit with 0 gives 0; death by SIGKILL (9) gives 128 + 9 = 137.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            return false;
        },
        limit);
    return status_;
}

void ShellProcess::terminate() {
    if (pid_ > 0 && !status_) kill(pid_, SIGTERM);
}

// The title lands inside a single-quoted regular expression, so it must hold no single quote, and
// characters special to a regular expression would not match literally. When nothing matches, the
// list is empty.
std::vector<unsigned long> visible_windows(const std::string& title) {
    // Children of the root only: the tray icon, embedded in the tray host, may carry the same name.
    auto result = run_command("xdotool search --onlyvisible --maxdepth 1 --name '^" + title + "$' 2>/dev/null");
    std::vector<unsigned long> ids;
    std::istringstream in(result.output);
    unsigned long id;
    while (in >> id) ids.push_back(id);
    return ids;
}

std::optional<Geometry> window_geometry(unsigned long window) {
    auto result = run_command("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
    if (result.status != 0) return std::nullopt;
    Geometry g;
    // Finds the label in the text and reads the number behind it; atoi skips the blanks between
    // them.
    auto field = [&](const std::string& name) -> std::optional<int> {
        auto at = result.output.find(name);
        if (at == std::string::npos) return std::nullopt;
        return std::atoi(result.output.c_str() + at + name.size());
    };
    auto x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
    auto w = field("Width:"), h = field("Height:");
    // One missing field voids the result, so a caller never gets a partly filled rectangle.
    if (!x || !y || !w || !h) return std::nullopt;
    g.x = *x;
    g.y = *y;
    g.width = *w;
    g.height = *h;
    return g;
}

std::vector<std::uint32_t> window_icon(unsigned long window) {
    // The format makes xprop print the values as unsigned decimal numbers, separated by commas
    // after an equals sign. Without the property there is no such sign, and the result is empty.
    auto result = run_command("xprop -id " + std::to_string(window) + " -notype 32c _NET_WM_ICON 2>/dev/null");
    std::vector<std::uint32_t> values;
    auto eq = result.output.find('=');
    if (eq == std::string::npos) return values;
    std::istringstream in(result.output.substr(eq + 1));
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::uint32_t(std::strtoul(item.c_str(), nullptr, 10)));
    // The property may hold several icons in a row. A 16 by 16 icon takes 2 + 256 = 258 values,
    // and the rest is cut. The minimum keeps a shorter list from being padded with zeros.
    if (values.size() >= 2) values.resize(std::min<std::size_t>(values.size(), 2 + values[0] * values[1]));
    return values;
}

bool request_window_close(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. True means the event was sent, not that the window has closed, so callers wait for
    // the effect themselves.
    Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    // Waits until the server has processed the event before the connection goes away.
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

bool click_in_window(unsigned long window, int x, int y, const std::string& modifier) {
    std::string id = std::to_string(window);
    std::string command = "xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y);
    // Press, click and release go into one xdotool call, so the modifier is not left held for
    // later clicks.
    if (!modifier.empty()) command += " keydown " + modifier;
    command += " click 1";
    if (!modifier.empty()) command += " keyup " + modifier;
    return run_command(command + " 2>&1").status == 0;
}

bool take_screenshot(const fs::path& file) {
    return run_command("import -window root '" + file.string() + "' 2>&1").status == 0 && fs::exists(file);
}

std::optional<double> mean_brightness(const fs::path& png, const Geometry& area) {
    // The crop is written as width x height + x + y: an area at (10, 20) sized 300 by 200 becomes
    // 300x200+10+20. Coordinates from window_geometry are absolute, so they fit a screenshot of
    // the whole screen.
    auto result = run_command("convert '" + png.string() + "' -crop " + std::to_string(area.width) + "x" +
                              std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
                              std::to_string(area.y) + " +repage -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null");
    if (result.status != 0 || result.output.empty()) return std::nullopt;
    return std::atof(result.output.c_str());
}

// Both XDG variables must be set before the call, and the session's programs must see the same
// values to find these files.
void install_recording_browser(const fs::path& record_file) {
    const fs::path data_home = std::getenv("XDG_DATA_HOME");
    const fs::path config_home = std::getenv("XDG_CONFIG_HOME");
    fs::create_directories(data_home / "applications");
    fs::create_directories(config_home);
    std::ofstream(data_home / "applications" / "malvek-test-browser.desktop")
        << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Recording browser\n"
           "Exec="
        << test_executable().string() << " --child record_url " << record_file.string()
        << " %u\n"
           "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n"
           "NoDisplay=true\n";
    // Replaces an existing mimeapps.list, so associations written there earlier are lost.
    std::ofstream(config_home / "mimeapps.list") << "[Default Applications]\n"
                                                    "x-scheme-handler/http=malvek-test-browser.desktop\n"
                                                    "x-scheme-handler/https=malvek-test-browser.desktop\n"
                                                    "x-scheme-handler/mailto=malvek-test-browser.desktop\n"
                                                    "x-scheme-handler/tel=malvek-test-browser.desktop\n";
}

std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    std::string line;
    // Blank lines are dropped and a missing file gives an empty list, so callers can poll until
    // something has been recorded.
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The length counts bytes, not characters: in UTF-8, "1;Ёж\n" is 5 characters but 7 bytes. `extra`
// goes in unchanged, so its lines must bring their own CRLF.
std::string http_ok(std::string_view type, std::string_view body, std::string_view extra) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\n" + std::string(extra) +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    // Taking the error code here turns a missing folder into an empty set instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

int serve_pages(const std::vector<std::string>& args, std::function<std::string(const std::string& line)> answer) {
    return serve_requests(args, [answer](const std::string& head) { return answer(head.substr(0, head.find('\r'))); });
}

int serve_requests(const std::vector<std::string>& args, std::function<std::string(const std::string& head)> answer) {
    if (args.size() != 4 || args[2] != "--port-file") return 2;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one and getsockname reads it back. Servers
    // running side by side therefore do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 3;
    const std::string port_file = args[3];
    // The port is written to a temporary file and renamed, so a reader never sees a half-written
    // number. The socket is already listening by then, so a connection made as soon as the file
    // appears is queued.
    std::ofstream(port_file + ".tmp") << ntohs(address.sin_port);
    fs::rename(port_file + ".tmp", port_file);

    const char* log = std::getenv("MALVEK_PAGE_SERVER_LOG");
    static std::mutex log_lock;
    for (;;) {
        int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        // The thread is detached and outlives this pass of the loop, so it takes copies rather
        // than references.
        std::thread([client, answer, log] {
            std::string request;
            char buffer[4096];
            ssize_t n;
            // The head may arrive in pieces, so reading goes on until the blank line. A connection
            // that closes before that is neither logged nor answered.
            while (request.find("\r\n\r\n") == std::string::npos && (n = read(client, buffer, sizeof buffer)) > 0)
                request.append(buffer, std::size_t(n));
            if (const auto head_end = request.find("\r\n\r\n"); head_end != std::string::npos) {
                // A form's body is read too: closing on unread data would reset the connection
                // under the answer.
                const std::size_t body_at = head_end + 4;
                std::size_t body_length = 0;
                // A match past the head would be body text and is ignored. The 18 is the length of
                // the searched text: 2 for CRLF, 14 for the name, 2 for the colon and space.
                if (auto at = request.find("\r\nContent-Length: "); at != std::string::npos && at < body_at)
                    body_length = std::strtoul(request.c_str() + at + 18, nullptr, 10);
                while (request.size() < body_at + body_length && (n = read(client, buffer, sizeof buffer)) > 0)
                    request.append(buffer, std::size_t(n));
                const std::string line = request.substr(0, request.find('\r'));
                if (log) {
                    // Connections run on separate threads, and the lock keeps their lines whole.
                    // Logging comes before answering, so a request whose answer has arrived is
                    // already in the log.
                    std::lock_guard lock(log_lock);
                    std::ofstream(log, std::ios::app) << line << '\n';
                }
                // Adding 2 keeps the CRLF of the last header line and drops the blank line after
                // it.
                const std::string response = answer(request.substr(0, head_end + 2));
                (void)!write(client, response.data(), response.size());
            }
            close(client);
        }).detach();
    }
}

}  // namespace malvek::e2e
