// A stand-in for the local server, keeping the server contract:
//   standin_server artisan app:serve-local-api --port-file PATH
// It binds 127.0.0.1:0, writes the pid file $MALVEK_DATA_DIR/storage/runtime/server.pid (creating
// its folders), writes the port to a temporary file and renames it over PATH, and answers HTTP:
// "GET /" with a small HTML page, "GET /api/tray-status" with a JSON record. Any other arguments
// end it with status 2.
//
// Knobs (environment variables; the shell passes its environment through):
//   MALVEK_STANDIN_RECORD=<file>       write a JSON record of what it was given: "args" (without the
//                                      program), "cwd", "data_dir", "app_version", "release_target",
//                                      "launch_token" (null when unset), "stdin_null", "stdout_pipe",
//                                      "stderr_pipe" (booleans), "pid".
//   MALVEK_STANDIN_STATUS_FILE=<file>  serve this file's bytes as the tray-status body, re-read for
//                                      every request (a missing file gives status 500).
//   MALVEK_STANDIN_PIDS=<file>         write its own pid and those of its descendants, one a line,
//                                      complete before the port file appears.
//   MALVEK_STANDIN_ZERO_WRITE=1        first writes zero bytes to standard output and standard error
//                                      (a WriteFile of nothing on Windows), before any text.
//   MALVEK_STANDIN_LONG_LINE=<n>      first one line of n characters and its line end to standard
//                                      output, in one write,
//   MALVEK_STANDIN_STDOUT=<text>       written to standard output at start, then
//   MALVEK_STANDIN_STDERR=<text>       to standard error; escapes \n \r \\ and \xHH are decoded.
//   MALVEK_STANDIN_FLOOD=<n>          then n lines of 100 characters to each of the two streams,
//                                      more than any pipe holds, before the port file appears;
//                                      exits with status 5 if a write fails.
//   MALVEK_STANDIN_EXIT_WHEN=<file>    once <file> exists (looked for every 50 ms), writes "ending on
//                                      request" to standard error and exits with status 7.
//   MALVEK_STANDIN_WORKERS=<n>         (POSIX) n worker processes forked once it listens, which
//                                      answer on the same socket, as a PHP web server's workers do;
//                                      they live on when the server exits. Their pids go into the
//                                      pids file too.
//   MALVEK_STANDIN_MODE=
//     never-ready       never writes the port file (listens all the same)
//     exit-at-once      exits with status 3 right after the pid file
//     bad-port:<text>   writes <text> (escapes decoded) instead of the port
//     children:<n>      starts n descendants that sleep until killed; the last one escapes its
//                       parent's session (Linux: double fork + setsid; Windows: detached and in a
//                       new process group)
//     children-first:<n> the same, as the very first thing the process does, before it even looks
//                       at its arguments
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket no_socket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}
std::optional<std::string> env(const char* name) {
    std::wstring wname = widen(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
}
fs::path to_path(const std::string& utf8) { return fs::path(widen(utf8)); }
std::string from_path(const fs::path& p) { return narrow(p.native()); }
unsigned long own_pid() { return GetCurrentProcessId(); }
#else
using Socket = int;
constexpr Socket no_socket = -1;
void close_socket(Socket s) { close(s); }
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}
fs::path to_path(const std::string& utf8) { return fs::path(utf8); }
std::string from_path(const fs::path& p) { return p.native(); }
unsigned long own_pid() { return static_cast<unsigned long>(getpid()); }
#endif

std::string decode_escapes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += char(c);
    }
    return out + "\"";
}

// A write of nothing: on Windows a pipe's reader sees a read that completes with 0 bytes.
void write_nothing(int stream) {
#ifdef _WIN32
    HANDLE h = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD written = 0;
    if (h && h != INVALID_HANDLE_VALUE) WriteFile(h, "", 0, &written, nullptr);
#else
    (void)!write(stream, "", 0);
#endif
}

// False when the stream is gone or broken (nobody reads the pipe any more).
bool write_all(int stream, std::string_view text) {
#ifdef _WIN32
    HANDLE h = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (!h || h == INVALID_HANDLE_VALUE) return false;
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) || written == 0) return false;
        text.remove_prefix(written);
    }
#else
    while (!text.empty()) {
        ssize_t n = write(stream, text.data(), text.size());
        if (n <= 0) return false;
        text.remove_prefix(std::size_t(n));
    }
#endif
    return true;
}

struct StreamKinds {
    bool stdin_null = false, stdout_pipe = false, stderr_pipe = false;
};

StreamKinds stream_kinds() {
    StreamKinds k;
#ifdef _WIN32
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // The null device is a character device that is not a console; reading it gives end of file.
    if (in && in != INVALID_HANDLE_VALUE && GetFileType(in) == FILE_TYPE_CHAR && !GetConsoleMode(in, &mode)) {
        char byte;
        DWORD got = 1;
        k.stdin_null = ReadFile(in, &byte, 1, &got, nullptr) && got == 0;
    }
    k.stdout_pipe = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
    k.stderr_pipe = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_PIPE;
#else
    struct stat in{}, null{}, st{};
    k.stdin_null = fstat(0, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
                   in.st_rdev == null.st_rdev;
    k.stdout_pipe = fstat(1, &st) == 0 && S_ISFIFO(st.st_mode);
    k.stderr_pipe = fstat(2, &st) == 0 && S_ISFIFO(st.st_mode);
#endif
    return k;
}

void write_record(const fs::path& file, const std::vector<std::string>& args) {
    StreamKinds kinds = stream_kinds();
    std::ostringstream out;
    out << "{\"args\":[";
    for (std::size_t i = 0; i < args.size(); ++i) out << (i ? "," : "") << json_string(args[i]);
    out << "],\"cwd\":" << json_string(from_path(fs::current_path()));
    auto field = [&](const char* key, const char* var) {
        auto v = env(var);
        out << ",\"" << key << "\":" << (v ? json_string(*v) : std::string("null"));
    };
    field("data_dir", "MALVEK_DATA_DIR");
    field("app_version", "MALVEK_APP_VERSION");
    field("release_target", "MALVEK_RELEASE_TARGET");
    field("launch_token", "MALVEK_LAUNCH_TOKEN");
    out << ",\"stdin_null\":" << (kinds.stdin_null ? "true" : "false");
    out << ",\"stdout_pipe\":" << (kinds.stdout_pipe ? "true" : "false");
    out << ",\"stderr_pipe\":" << (kinds.stderr_pipe ? "true" : "false");
    out << ",\"pid\":" << own_pid() << "}\n";
    std::ofstream(file, std::ios::binary) << out.str();
}

// Writes `text` to a temporary file beside `target` and renames it over `target`, so that a reader
// never sees a partial file.
void replace_file(const fs::path& target, std::string_view text) {
    fs::path temp = target;
    temp += ".standin-tmp";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f << text;
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
}

void sleep_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Descendants that sleep until killed. Returns their pids.
std::vector<unsigned long> start_descendants(int count, const char* self) {
    std::vector<unsigned long> pids;
#ifdef _WIN32
    std::wstring exe(MAX_PATH * 4, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), DWORD(exe.size())));
    (void)self;
    for (int i = 0; i < count; ++i) {
        bool escapee = i == count - 1;
        std::wstring cmd = L"\"" + exe + L"\" --standin-sleeper";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        DWORD flags = CREATE_NO_WINDOW;
        if (escapee) flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
        if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) {
            pids.push_back(pi.dwProcessId);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
#else
    (void)self;
    for (int i = 0; i < count; ++i) {
        bool escapee = i == count - 1;
        int report[2];
        if (pipe(report) != 0) break;
        pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            if (escapee) {
                // A daemon in the classic way: new session, and its parent gone at once.
                setsid();
                pid_t grandchild = fork();
                if (grandchild != 0) {
                    long value = grandchild;
                    (void)!write(report[1], &value, sizeof value);
                    _exit(0);
                }
            } else {
                long value = getpid();
                (void)!write(report[1], &value, sizeof value);
            }
            close(report[1]);
            for (;;) pause();
        }
        close(report[1]);
        long value = 0;
        if (child > 0 && read(report[0], &value, sizeof value) == sizeof value) pids.push_back(value);
        close(report[0]);
        if (escapee && child > 0) waitpid(child, nullptr, 0);  // the daemon's first parent
    }
#endif
    return pids;
}

std::string read_file(const fs::path& file, bool& ok) {
    std::ifstream f(file, std::ios::binary);
    ok = bool(f);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void send_all(Socket s, std::string_view data) {
    while (!data.empty()) {
        int n = send(s, data.data(), int(data.size()), 0);
        if (n <= 0) return;
        data.remove_prefix(std::size_t(n));
    }
}

void serve_connection(Socket s) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;  // the shell's probe connects and closes without a byte
        request.append(buf, std::size_t(n));
    }
    if (request.find("\r\n\r\n") == std::string::npos) {
        close_socket(s);
        return;
    }
    std::string_view line(request.data(), request.find("\r\n"));
    int status = 200;
    std::string type = "text/html; charset=utf-8";
    std::string body;
    if (line.starts_with("GET /api/tray-status ")) {
        type = "application/json";
        if (auto file = env("MALVEK_STANDIN_STATUS_FILE")) {
            bool ok = false;
            body = read_file(to_path(*file), ok);
            if (!ok) status = 500;
        } else {
            body = R"({"has_problems":false,"problem_domains":[],"notifications_sound_enabled":true})";
        }
    } else if (line.starts_with("GET / ")) {
        body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>stand-in</title></head>"
               "<body><h1>stand-in server</h1></body></html>";
    } else {
        status = 404;
        body = "not found";
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    send_all(s, head + body);
    close_socket(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--standin-sleeper") sleep_forever();
    std::vector<unsigned long> pids{own_pid()};
    // Children started in the first instants of the server's life must be bound to it too.
    if (auto first = env("MALVEK_STANDIN_MODE"); first && first->starts_with("children-first:")) {
        auto more = start_descendants(std::atoi(first->c_str() + 15), argv[0]);
        pids.insert(pids.end(), more.begin(), more.end());
    }
    std::vector<std::string> args(argv + 1, argv + argc);
#ifdef _WIN32
    // The arguments as the shell meant them (UTF-8), not in the ANSI code page.
    {
        int wargc = 0;
        LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
        args.clear();
        for (int i = 1; i < wargc; ++i) args.push_back(narrow(wargv[i]));
        LocalFree(wargv);
    }
#endif
    if (auto record = env("MALVEK_STANDIN_RECORD")) write_record(to_path(*record), args);
    if (args.size() != 4 || args[0] != "artisan" || args[1] != "app:serve-local-api" || args[2] != "--port-file") {
        write_all(2, "usage: standin_server artisan app:serve-local-api --port-file PATH\n");
        return 2;
    }
    fs::path port_file = to_path(args[3]);
    std::string mode = env("MALVEK_STANDIN_MODE").value_or("");

    if (env("MALVEK_STANDIN_ZERO_WRITE") == std::optional<std::string>("1")) {
        write_nothing(1);
        write_nothing(2);
    }
    if (auto length = env("MALVEK_STANDIN_LONG_LINE"))
        write_all(1, std::string(std::strtoull(length->c_str(), nullptr, 10), 'l') + "\n");
    if (auto text = env("MALVEK_STANDIN_STDOUT")) write_all(1, decode_escapes(*text));
    if (auto text = env("MALVEK_STANDIN_STDERR")) write_all(2, decode_escapes(*text));
    if (auto flood = env("MALVEK_STANDIN_FLOOD")) {
        std::string line = std::string(99, 'f') + "\n";
        std::string block;
        for (int i = std::atoi(flood->c_str()); i > 0; --i) block += line;
        // A server whose output nobody reads any more fails, as a real one would.
        if (!write_all(1, block) || !write_all(2, block)) return 5;
    }

    if (auto data_dir = env("MALVEK_DATA_DIR")) {
        fs::path runtime = to_path(*data_dir) / "storage" / "runtime";
        std::error_code ec;
        fs::create_directories(runtime, ec);
        std::ofstream(runtime / "server.pid", std::ios::binary) << own_pid();
    }
    if (mode == "exit-at-once") return 3;
    if (auto trigger = env("MALVEK_STANDIN_EXIT_WHEN")) {
        std::thread([file = to_path(*trigger)] {
            while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            write_all(2, "ending on request\n");
            std::_Exit(7);
        }).detach();
    }

    if (mode.starts_with("children:")) {
        auto more = start_descendants(std::atoi(mode.c_str() + 9), argv[0]);
        pids.insert(pids.end(), more.begin(), more.end());
    }
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    Socket listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listener == no_socket || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 64) != 0) {
        write_all(2, "standin_server: cannot listen on 127.0.0.1\n");
        return 4;
    }
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    unsigned port = ntohs(addr.sin_port);
#ifndef _WIN32
    if (auto workers = env("MALVEK_STANDIN_WORKERS")) {
        for (int i = std::atoi(workers->c_str()); i > 0; --i) {
            pid_t worker = fork();
            if (worker == 0) {
                for (;;) {
                    Socket s = accept(listener, nullptr, nullptr);
                    if (s != no_socket) serve_connection(s);
                }
            }
            if (worker > 0) pids.push_back(static_cast<unsigned long>(worker));
        }
    }
#endif
    if (auto file = env("MALVEK_STANDIN_PIDS")) {
        std::string text;
        for (auto pid : pids) text += std::to_string(pid) + "\n";
        replace_file(to_path(*file), text);
    }

    if (mode.starts_with("bad-port:")) replace_file(port_file, decode_escapes(mode.substr(9)));
    else if (mode != "never-ready") replace_file(port_file, std::to_string(port) + "\n");

    for (;;) {
        Socket s = accept(listener, nullptr, nullptr);
        if (s == no_socket) continue;
        std::thread(serve_connection, s).detach();
    }
}
