#pragma once
// Helpers of the end-to-end tests: running the built shell, waiting by polling, reading the X
// display (windows, screenshots), sending close requests, and a stand-in default browser.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace malvek::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `condition` every 50 ms until it holds or `limit` passes; true when it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

struct CommandResult {
    int status = -1;
    std::string output;  // standard output
};
CommandResult run_command(const std::string& command);

std::string read_file(const fs::path& file);
bool process_alive(pid_t pid);  // a zombie counts as gone

// "malvek_launch=<token>": the launch cookie of the server whose pid file lies in `data_dir`
// (storage/runtime/server.pid), read from that server's environment; empty when there is none
// yet. Tests speak to the server as the shell does.
std::string server_launch_cookie(const fs::path& data_dir);

// The built shell with the demo server beside it.
fs::path shell_executable();
// This test binary.
fs::path test_executable();

// A copy of the shell in `dir` with an "app" folder whose interpreter is the stand-in server,
// so that the stand-in's knobs (environment variables) decide how the server behaves.
fs::path make_standin_install(const fs::path& dir);

// The same, with this test binary's child mode `server_mode` as the server (see serve_pages).
fs::path make_child_server_install(const fs::path& dir, const std::string& server_mode);

class ShellProcess {
public:
    // Starts `exe` with `args` (after the program path) and the current environment plus
    // `overrides`; its output goes to files in `log_dir`.
    ShellProcess(const fs::path& exe, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& overrides, const fs::path& log_dir);
    ~ShellProcess();  // asks it to exit (SIGTERM) if it still runs, then kills it

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status (128 + signal when killed), or nothing when it still runs after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    void terminate();  // SIGTERM
    void kill_now();   // SIGKILL
    std::string stderr_text() const { return read_file(stderr_file_); }
    std::string stdout_text() const { return read_file(stdout_file_); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path stdout_file_, stderr_file_;
};

// Visible top-level windows (children of the root, as there is no window manager) titled exactly `title`.
std::vector<unsigned long> visible_windows(const std::string& title);
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> window_geometry(unsigned long window);
// The window's _NET_WM_ICON property: width, height, then ARGB pixels (the first icon only).
std::vector<std::uint32_t> window_icon(unsigned long window);
// Asks the window to close the way a window manager's close button does (WM_DELETE_WINDOW).
bool request_window_close(unsigned long window);
// Clicks the left button at (x, y) inside `window`, with `modifier` ("ctrl", "shift") held if given.
bool click_in_window(unsigned long window, int x, int y, const std::string& modifier = "");

// A PNG of the whole screen, written to `file`.
bool take_screenshot(const fs::path& file);
// Mean brightness (0..1) of a rectangle of a PNG; nothing when it cannot be read.
std::optional<double> mean_brightness(const fs::path& png, const Geometry& area);

// Installs a default browser for http, https, mailto and tel in the session's XDG folders: a
// desktop entry that runs this test binary's "record_url" child mode, which appends each
// address it is handed to `record_file`, one a line.
void install_recording_browser(const fs::path& record_file);
std::vector<std::string> read_lines(const fs::path& file);
// The names of the entries of `folder` (none when it is not there).
std::set<std::string> names_in(const fs::path& folder);

// The body of a server child mode that keeps the shell's server contract (artisan
// app:serve-local-api --port-file PATH, `args` as the child mode gets them): it listens on a
// loopback port, writes the port file, and answers each request with `answer(request line)` on a
// thread of its own (the engine opens connections ahead of use that send nothing for a while),
// appending each request line to $MALVEK_PAGE_SERVER_LOG. Runs until the shell ends it.
int serve_pages(const std::vector<std::string>& args, std::function<std::string(const std::string& line)> answer);
// The same, with `answer` given the request's whole head: the request line and the header lines,
// each ending in CRLF.
int serve_requests(const std::vector<std::string>& args, std::function<std::string(const std::string& head)> answer);

// "HTTP/1.1 200 OK" with `type`, any `extra` header lines (each ending in CRLF) and `body`.
std::string http_ok(std::string_view type, std::string_view body, std::string_view extra = {});

}  // namespace malvek::e2e
