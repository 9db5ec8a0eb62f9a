// Each example app in a shell built with -DMALVEK_APP_DIR at it (the examples.build_shells
// fixture), as a person uses it: the app's page shown in the window, a note typed into its form
// and sent with Enter, the tray's poll answered, and on closing the window no PHP process left
// and the app folder (a read-only copy) exactly as it was.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>

#include "e2e_support.hpp"
#include "support/app_folder.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

const fs::path example_shells = MALVEK_EXAMPLE_SHELLS;

// The processes beneath `root` (its children, theirs, ...) whose command line names `text`. Other
// tests may run the same app at the same time: only this shell's tree counts.
std::vector<pid_t> descendants_naming(pid_t root, const std::string& text) {
    std::map<pid_t, pid_t> parent_of;
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = read_file(fs::path("/proc") / entry->d_name / "stat");
        const auto after_name = stat.rfind(')');
        if (after_name == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + after_name + 1, " %c %d", &state, &parent) == 2) parent_of[pid] = parent;
    }
    closedir(proc);
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parent_of) {
        bool beneath = false;
        for (pid_t up = parent; up > 1 && !beneath; up = parent_of.count(up) ? parent_of[up] : 0) beneath = up == root;
        std::string command = read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (beneath && command.find(text) != std::string::npos && process_alive(pid)) found.push_back(pid);
    }
    return found;
}

class ExampleInTheShell : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        ASSERT_TRUE(fs::exists(shell / "malvek")) << "the examples.build_shells fixture made no shell at " << shell;
        ASSERT_EQ(fs::read_symlink(shell / "app"), app);
        listing_before = testing::folder_listing(app);
    }

    fs::path data_dir() const { return fs::path(session.get("XDG_DATA_HOME")) / MALVEK_EXAMPLE_IDENTIFIER; }
    // The server's lines as the shell forwards them.
    std::string server_output() const {
        return std::regex_replace(shell_process->stderr_text() + shell_process->stdout_text(),
                                  std::regex("\\[malvek-server\\] "), "");
    }
    bool logged(const std::string& pattern) const {
        return std::regex_search(server_output(), std::regex("(^|\n)" + pattern + "\n"));
    }

    testing::DesktopSession session;
    fs::path work = session.dir() / "work";
    fs::path shell = example_shells / GetParam();
    fs::path app = example_shells / "apps" / GetParam();
    std::string listing_before;
    std::unique_ptr<ShellProcess> shell_process;
};

TEST_P(ExampleInTheShell, ShowsItsPageTakesTheFormAnswersThePollAndLeavesNoProcessBehind) {
    shell_process = std::make_unique<ShellProcess>(shell / "malvek", std::vector<std::string>{},
                                                   std::map<std::string, std::string>{}, work);
    std::vector<unsigned long> windows;
    ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows(MALVEK_EXAMPLE_PRODUCT)).empty(); }, 60s))
        << shell_process->stderr_text();
    ASSERT_TRUE(wait_until([&] { return logged("GET / 200"); }, 30s)) << server_output();

    // The page itself in the window: its dark background where a blank or an error page is white.
    const auto geometry = window_geometry(windows[0]);
    ASSERT_TRUE(geometry);
    const fs::path shot = work / "page.png";
    std::optional<double> brightness;
    EXPECT_TRUE(wait_until(
        [&] {
            brightness = take_screenshot(shot)
                             ? mean_brightness(shot, {geometry->x, geometry->y + 300, geometry->width, 400})
                             : std::nullopt;
            return brightness && *brightness < 0.5;
        },
        20s))
        << "screenshot " << shot << ": brightness " << brightness.value_or(-1);

    // The form's field has the focus on load: type a note and send it with Enter.
    ASSERT_EQ(run_command("xdotool mousemove --window " + std::to_string(windows[0]) + " 600 5 2>&1").status, 0);
    ASSERT_EQ(run_command("xdotool type --delay 20 'note from the window' 2>&1").status, 0);
    ASSERT_EQ(run_command("xdotool key Return 2>&1").status, 0);
    EXPECT_TRUE(wait_until([&] { return logged("POST /notes 30[23]"); }, 20s)) << server_output();
    EXPECT_TRUE(wait_until([&] { return logged("GET /api/tray-status 200"); }, 30s)) << server_output();

    const std::string database = (data_dir() / "database" / (GetParam() == "laravel" ? "app.sqlite" : "notes.sqlite")).string();
    auto notes = run_command("php -r '$db = new PDO(\"sqlite:" + database +
                             "\"); echo implode(\"|\", $db->query(\"SELECT text FROM notes\")->fetchAll(PDO::FETCH_COLUMN));'");
    EXPECT_EQ(notes.output, "note from the window");

    // Quitting ends the serve command, the web server and its workers.
    const auto php = descendants_naming(shell_process->pid(), "php");
    EXPECT_GE(php.size(), 2u) << "the serve command and the web server";
    ASSERT_TRUE(request_window_close(windows[0]));
    auto status = shell_process->wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << shell_process->stderr_text();
    EXPECT_TRUE(wait_until([&] { return std::none_of(php.begin(), php.end(), process_alive); }, 10s));
    EXPECT_EQ(testing::folder_listing(app), listing_before) << "the app folder was written";
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleInTheShell, ::testing::Values("laravel", "plain-php"),
                         [](const auto& info) { return info.param == "plain-php" ? std::string("plain_php") : info.param; });

}  // namespace
}  // namespace malvek::e2e
