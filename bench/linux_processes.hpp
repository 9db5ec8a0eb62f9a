#pragma once
// What the Linux benchmark programs share: running a command, reading /proc, and a headless
// desktop session of their own (scripts/headless-session.sh).
#include <algorithm>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace malvek::bench {

namespace fs = std::filesystem;

// `command` through /bin/sh; its standard output.
inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// What `file` holds; "" (or what was read) when it cannot be read, as when its process ends meanwhile.
inline std::string read_file(const fs::path& file) {
    std::ifstream in(file);
    try {
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

// A zombie counts as gone.
inline bool alive(int pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Children of every process, from /proc/*/stat.
inline std::multimap<int, int> process_children() {
    std::multimap<int, int> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = read_file(entry.path() / "stat");
        auto paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream rest(stat.substr(paren + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        children.emplace(ppid, std::stoi(name));
    }
    return children;
}

inline std::string command_name(int pid) {
    auto comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// Kilobytes of a field of /proc/PID/smaps_rollup ("Pss:", "Rss:").
inline long smaps_kb(int pid, const std::string& field) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
    return 0;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A headless session in `dir`, started by `script`; `env` exports its variables for a command,
// `vars` holds them for a program started without a shell.
struct HeadlessSession {
    fs::path script, dir;
    std::string env;
    std::map<std::string, std::string> vars;
    bool started = false;

    HeadlessSession(fs::path session_script, fs::path session_dir)
        : script(std::move(session_script)), dir(std::move(session_dir)) {
        started = std::system(("'" + script.string() + "' start '" + dir.string() + "' >/dev/null").c_str()) == 0;
        std::istringstream in(read_file(dir / "session.env"));
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            env += "export '" + line + "'; ";
            if (auto eq = line.find('='); eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    ~HeadlessSession() { std::system(("'" + script.string() + "' stop '" + dir.string() + "' >/dev/null 2>&1").c_str()); }
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;
};

}  // namespace malvek::bench
