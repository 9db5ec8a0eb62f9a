// A package update that replaces the shell's file while the shell runs: a restart starts the new
// file from the installed path, and the start-at-login entry names that path, never the kernel's
// "<path> (deleted)" for the file the running shell came from.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/autostart.hpp"
#include "platform/linux/autostart_entry.hpp"
#include "platform/linux/installed_executable.hpp"
#include "platform/paths.hpp"
#include "platform/relaunch.hpp"
#include "support/child_mode.hpp"
#include "support/standin.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

// As dpkg installs a file: the new one written beside it, then renamed over it.
void replace_file(const fs::path& installed, const fs::path& source) {
    const fs::path fresh = installed.string() + ".dpkg-new";
    fs::copy_file(source, fresh, fs::copy_options::overwrite_existing);
    fs::rename(fresh, installed);
}

}  // namespace

// "The shell": says it runs, waits to be told, then does what the tray's two items do — enables
// starting at login and restarts — and writes the path it knows itself by.
MALVEK_CHILD_MODE(shell_updated_in_place) {
    const fs::path report = args.at(0);
    std::ofstream(report / "running") << "yes";
    if (!wait_for_file(report / "go", 20s)) return 3;
    auto self = malvek::platform::executable_path();
    if (!self) return 4;
    std::ofstream(report / "path") << self->string();
    if (!malvek::platform::autostart_enable()) return 5;
    if (!malvek::platform::relaunch_shell({"--child", "restarted_shell", report.string()})) return 6;
    return 0;
}

// The shell that the restart started.
MALVEK_CHILD_MODE(restarted_shell) {
    auto self = malvek::platform::executable_path();
    std::ofstream(fs::path(args.at(0)) / "restarted") << (self ? self->string() : "?");
    return 0;
}

namespace malvek::platform {
namespace {

TEST(UpdatedInPlace, RestartAndStartAtLoginNameTheInstalledFile) {
    testing::TempDir dir("updated in place");
    const fs::path installed = dir.path() / "lib" / "malvek";
    fs::create_directories(installed.parent_path());
    fs::copy_file(testing::test_binary_path(), installed);
    const fs::path report = dir.path() / "report";
    fs::create_directories(report);
    const fs::path config = dir.path() / "config";
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.string());

    std::vector<std::string> argv_text{installed.string(), "--child", "shell_updated_in_place", report.string()};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t shell = -1;
    ASSERT_EQ(posix_spawn(&shell, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(wait_for_file(report / "running", 20s));

    replace_file(installed, testing::test_binary_path());
    ASSERT_TRUE(fs::read_symlink("/proc/" + std::to_string(shell) + "/exe").string().ends_with(" (deleted)"));
    std::ofstream(report / "go") << "now";
    int status = -1;
    ASSERT_EQ(waitpid(shell, &status, 0), shell);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(read_text(report / "path"), installed.string());
    ASSERT_TRUE(wait_for_file(report / "restarted", 20s)) << "the restart started nothing";
    EXPECT_EQ(read_text(report / "restarted"), installed.string());
    const fs::path entry = config / "autostart" / std::string(linux_desktop::autostart_file_name);
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nTryExec=" + installed.string() + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("(deleted)"), std::string::npos) << text;
    EXPECT_EQ(autostart_is_enabled().value_or(false), true);
}

TEST(UpdatedInPlace, TheInstalledFileIsTheLinksTargetWithoutTheKernelsMark) {
    struct Case {
        const char* link;
        std::vector<std::string> files;
        const char* installed;
    };
    for (const Case& c : {
             Case{"/usr/lib/malvek/malvek", {"/usr/lib/malvek/malvek"}, "/usr/lib/malvek/malvek"},
             Case{"/usr/lib/malvek/malvek (deleted)", {"/usr/lib/malvek/malvek"}, "/usr/lib/malvek/malvek"},
             // A file that is really named so.
             Case{"/opt/x (deleted)", {"/opt/x (deleted)", "/opt/x"}, "/opt/x (deleted)"},
             // Removed, not replaced: nothing better to name.
             Case{"/usr/lib/malvek/malvek (deleted)", {}, "/usr/lib/malvek/malvek (deleted)"},
         }) {
        auto exists = [&](const fs::path& p) { return std::ranges::find(c.files, p.string()) != c.files.end(); };
        EXPECT_EQ(linux_desktop::installed_executable(c.link, exists), fs::path(c.installed)) << c.link;
    }
}

}  // namespace
}  // namespace malvek::platform
