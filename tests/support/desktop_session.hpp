#pragma once
// A headless desktop session (X server, session bus, notification daemon, tray host, sound
// server) for one test process, started with scripts/headless-session.sh. While it lives, this
// process's environment points at it (DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER, HOME,
// XDG_*), so every child the test starts runs inside it. Linux only.
#include <filesystem>
#include <map>
#include <string>

namespace malvek::testing {

class DesktopSession {
public:
    // Starts a session in `dir` (emptied first). Check ok() before use.
    explicit DesktopSession(std::filesystem::path dir);
    // Starts one in <build>/e2e-sessions/<suite>.<test> of the running gtest test.
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& dir() const { return dir_; }
    // A variable of the session's environment ("" when absent).
    std::string get(const std::string& name) const;

private:
    std::filesystem::path dir_;
    std::map<std::string, std::string> variables_;
    std::map<std::string, std::string> saved_;  // this process's values before the session
    bool ok_ = false;
    std::string error_;
};

// KEY=value lines; blank lines and lines starting with "#" are skipped.
std::map<std::string, std::string> read_env_file(const std::filesystem::path& file);

}  // namespace malvek::testing
