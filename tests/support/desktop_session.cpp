/*
 * Has a script start a desktop in an emptied folder and copies the variables it leaves in
 * session.env into this process's environment. The values they replace are kept aside; the
 * destructor puts them back, then has the script stop the session. The environment belongs to the
 * whole process, so overlapping sessions must end in reverse order of their start, or stale values
 * come back.
 */
#ifndef _WIN32
#include "support/desktop_session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace malvek::testing {
namespace {

std::filesystem::path session_script() {
    return std::filesystem::path(MALVEK_SOURCE_DIR) / "scripts" / "headless-session.sh";
}

std::filesystem::path dir_for_current_test() {
    std::string name = "session";
    if (auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would nest folders:
    // "Modes/Tray.Shows/0" becomes "Modes_Tray.Shows_0".
    for (char& c : name)
        if (c == '/' || c == ' ') c = '_';
    return std::filesystem::path(MALVEK_BINARY_DIR) / "e2e-sessions" / name;
}

}  // namespace

std::map<std::string, std::string> read_env_file(const std::filesystem::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // Only the first "=" splits, so "A=b=c" gives A the value "b=c"; a repeated key keeps its
        // last value.
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

DesktopSession::DesktopSession() : DesktopSession(dir_for_current_test()) {}

DesktopSession::DesktopSession(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_, ec);
    if (ec) {
        error_ = "cannot create " + dir_.string() + ": " + ec.message();
        return;
    }
    // The session stops by itself should this process die before the destructor runs.
    std::string command = "MALVEK_SESSION_OWNER_PID=" + std::to_string(getpid()) + " '" + session_script().string() +
                          "' start '" + dir_.string() + "' >'" + (dir_ / "start.log").string() + "' 2>&1";
    if (int status = std::system(command.c_str()); status != 0) {
        std::ifstream log(dir_ / "start.log");
        error_ = "headless-session.sh start failed: " +
                 std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return;
    }
    variables_ = read_env_file(dir_ / "session.env");
    // A session.env that cannot be opened gives an empty map and ends here too, before any
    // variable of this process is changed.
    if (variables_.count("DISPLAY") == 0) {
        error_ = "session.env names no DISPLAY";
        return;
    }
    for (const auto& [name, value] : variables_) {
        if (const char* old = std::getenv(name.c_str())) saved_[name] = old;
        else saved_[name] = std::string(1, '\0');  // marks "was unset"
        setenv(name.c_str(), value.c_str(), 1);
    }
    ok_ = true;
}

DesktopSession::~DesktopSession() {
    for (const auto& [name, value] : saved_) {
        // An environment value cannot hold a NUL, so the marker never clashes with a real value,
        // not even an empty one.
        if (value == std::string(1, '\0')) unsetenv(name.c_str());
        else setenv(name.c_str(), value.c_str(), 1);
    }
    // Runs after a failed start as well, since the constructor then sets error_ and returns
    // normally.
    std::string command = "'" + session_script().string() + "' stop '" + dir_.string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
}

std::string DesktopSession::get(const std::string& name) const {
    auto it = variables_.find(name);
    return it == variables_.end() ? std::string() : it->second;
}

}  // namespace malvek::testing
#endif
