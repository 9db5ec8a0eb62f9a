#pragma once
#ifndef _WIN32
// A headless desktop session (X display, session bus, notification daemon, tray host, sound
// server with the null sink "malvek_null") for one test process, through the project's session
// script. Its variables are put into this process's environment, so that the shell's platform
// code and any helper program started from here use it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace malvek::testing::linux_platform {

class HeadlessSession {
public:
    HeadlessSession() {
        dir_ = std::filesystem::path(MALVEK_BINARY_DIR) / "sessions" / std::to_string(::getpid());
        std::filesystem::remove_all(dir_);
        std::string command = "MALVEK_SESSION_OWNER_PID=" + std::to_string(::getpid()) + " '" + script() +
                              "' start '" + dir_.string() + "' >'" + dir_.string() + ".log' 2>&1";
        std::filesystem::create_directories(dir_.parent_path());
        if (std::system(command.c_str()) != 0) throw std::runtime_error("the headless session did not start: " + command);
        std::ifstream env(dir_ / "session.env");
        std::string line;
        while (std::getline(env, line)) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            vars_[line.substr(0, eq)] = line.substr(eq + 1);
            ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        }
    }
    ~HeadlessSession() {
        std::string command = "'" + script() + "' stop '" + dir_.string() + "' >/dev/null 2>&1";
        (void)std::system(command.c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        std::filesystem::remove(dir_.string() + ".log", ec);
    }
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    const std::string& var(const std::string& name) const { return vars_.at(name); }

    // Runs a shell command inside the session and returns what it printed on standard output.
    static std::string capture(const std::string& command, int* status = nullptr) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return {};
        std::string out;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        int rc = ::pclose(pipe);
        if (status) *status = rc;
        return out;
    }

private:
    static std::string script() { return std::string(MALVEK_SOURCE_DIR) + "/scripts/headless-session.sh"; }

    std::filesystem::path dir_;
    std::map<std::string, std::string> vars_;
};

}  // namespace malvek::testing::linux_platform
#endif
