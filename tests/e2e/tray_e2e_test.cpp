// The built shell's tray on the demo server, in a headless session with an XEmbed tray host:
// the notifications a status sequence raises (read off the session bus), the sound on the null
// sink, the release markers, no second announcement after a restart, the tray image, and the
// menu's autostart toggle and quit.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e_support.hpp"
#include "platform/http.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// A background command of the test (a bus monitor, a recorder), ended when the test ends.
class Background {
public:
    explicit Background(const std::string& command) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Background() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGINT);
        ::kill(pid_, SIGINT);
        wait_until([&] { return !process_alive(pid_); }, 3s);
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

struct Notification {
    std::string app_name, icon, summary, body;
    bool suppress_sound = false;
};

// The Notify calls in a dbus-monitor log, in order.
std::vector<Notification> notify_calls(const std::string& log) {
    std::vector<Notification> calls;
    std::istringstream in(log);
    std::string line;
    std::vector<std::string> strings;
    bool in_call = false;
    auto unquote = [](const std::string& l) {
        auto a = l.find('"');
        auto b = l.rfind('"');
        return (a == std::string::npos || b <= a) ? std::string() : l.substr(a + 1, b - a - 1);
    };
    std::string previous;
    for (;;) {
        bool more = static_cast<bool>(std::getline(in, line));
        bool header = !more || line.rfind("method call", 0) == 0 || line.rfind("method return", 0) == 0 ||
                      line.rfind("signal", 0) == 0 || line.rfind("error", 0) == 0;
        if (header && in_call) {
            in_call = false;
            if (strings.size() >= 4) calls.back().app_name = strings[0], calls.back().icon = strings[1],
                                     calls.back().summary = strings[2], calls.back().body = strings[3];
        }
        if (!more) break;
        if (header && line.find("member=Notify") != std::string::npos) {
            in_call = true;
            strings.clear();
            calls.emplace_back();
        } else if (in_call) {
            auto text = line.substr(line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' '));
            if (text.rfind("string \"", 0) == 0 && strings.size() < 4) strings.push_back(unquote(text));
            if (previous.find("string \"suppress-sound\"") != std::string::npos &&
                text.find("boolean true") != std::string::npos) {
                calls.back().suppress_sound = true;
            }
            previous = text;
        }
    }
    return calls;
}

// Separate sounds in a recording of s16le stereo at 44.1 kHz: runs of audible samples with at
// least a second of quiet between them.
int sounds_in(const fs::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    int sounds = 0;
    std::ptrdiff_t last_audible = -1;
    const std::ptrdiff_t quiet_gap = 44100 * 2;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
        if (std::abs(int(sample)) <= 300) continue;
        auto index = static_cast<std::ptrdiff_t>(i / 2);
        if (last_audible < 0 || index - last_audible > quiet_gap) ++sounds;
        last_audible = index;
    }
    return sounds;
}

class TrayEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        fs::create_directories(work);
        ASSERT_TRUE(fs::exists(shell_executable().parent_path() / "app" / "artisan")) << "no demo server beside the shell";
    }

    fs::path data_dir() const { return fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop"; }
    fs::path autostart_entry() const {
        return fs::path(session.get("XDG_CONFIG_HOME")) / "autostart" / "dev.malvek.desktop.desktop";
    }

    // The demo server keeps its record here across restarts; written before the shell starts,
    // it is what the first poll reads.
    void write_initial_state(const nlohmann::json& record) {
        fs::create_directories(data_dir() / "storage");
        std::ofstream(data_dir() / "storage" / "demo-state.json") << record.dump();
    }

    std::string base() const { return "http://127.0.0.1:" + read_file(data_dir() / "server.port") + "/"; }

    long polls() const {
        auto response =
            platform::http_get(base() + "api/demo/requests", std::chrono::seconds(5), server_launch_cookie(data_dir()));
        if (!response || response->status != 200) return -1;
        auto record = nlohmann::json::parse(response->body, nullptr, false);
        long n = 0;
        if (record.is_object() && record.contains("requests")) {
            for (const auto& r : record["requests"]) n += r.value("path", "") == "/api/tray-status";
        }
        return n;
    }

    // Waits for the shell's next poll after the `seen`-th, then gives it a moment to act on it.
    bool wait_for_poll(long seen, std::chrono::milliseconds limit = 30s) {
        bool polled = wait_until([&] { return polls() > seen; }, limit);
        std::this_thread::sleep_for(1500ms);
        return polled;
    }

    void post_state(const nlohmann::json& change) {
        auto result = run_command("curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' -H 'Cookie: " +
                                  server_launch_cookie(data_dir()) + "' --data '" + change.dump() + "' " + base() +
                                  "api/demo/state");
        ASSERT_EQ(result.output, "200") << change.dump();
    }

    std::unique_ptr<ShellProcess> start_shell(const std::string& name) {
        auto shell = std::make_unique<ShellProcess>(shell_executable(), std::vector<std::string>{"--hidden"},
                                                    std::map<std::string, std::string>{}, work / name);
        EXPECT_TRUE(wait_until([&] { return !read_file(data_dir() / "server.port").empty(); }, 30s))
            << shell->stderr_text();
        return shell;
    }

    // The tray icon's window in the tray host: the shell's only small visible window.
    std::optional<unsigned long> tray_window() {
        std::optional<unsigned long> found;
        wait_until(
            [&] {
                auto ids = run_command("xdotool search --onlyvisible --classname '^malvek$' 2>/dev/null").output;
                std::istringstream in(ids);
                unsigned long id;
                while (in >> id) {
                    auto g = window_geometry(id);
                    if (g && g->width <= 64 && g->height <= 64) {
                        found = id;
                        return true;
                    }
                }
                return false;
            },
            20s);
        return found;
    }

    // Mean red and green of the icon as the tray shows it.
    std::pair<double, double> icon_colour(unsigned long window) {
        auto out = run_command("import -window " + std::to_string(window) +
                               " -format '%[fx:mean.r] %[fx:mean.g]' info: 2>/dev/null")
                       .output;
        std::istringstream in(out);
        double r = -1, g = -1;
        in >> r >> g;
        return {r, g};
    }

    void open_menu(unsigned long window) {
        run_command("xdotool mousemove --window " + std::to_string(window) + " 10 10 click 1");
        std::this_thread::sleep_for(500ms);
    }
    void choose(int position) {
        std::string keys;
        for (int i = 0; i < position; ++i) keys += " Down";
        run_command("xdotool key --delay 80" + keys + " Return");
        std::this_thread::sleep_for(500ms);
    }

    testing::DesktopSession session;
    fs::path work = session.dir() / "work";
};

TEST_F(TrayEndToEnd, StatusSequenceRaisesExactlyTheExpectedNotificationsAndSounds) {
    fs::path bus_log = work / "bus.log";
    fs::path recording = work / "sink.raw";
    Background monitor("dbus-monitor --session \"interface='org.freedesktop.Notifications',member='Notify'\" >'" +
                       bus_log.string() + "' 2>/dev/null");
    Background recorder("parec -d malvek_null.monitor --latency-msec=20 --raw --format=s16le --rate=44100 --channels=2 >'" +
                        recording.string() + "' 2>/dev/null");
    ASSERT_TRUE(wait_until([&] { return fs::exists(recording) && fs::file_size(recording) > 0; }, 10s));

    // First record: a known problem (never announced on the first poll) and a release with build
    // metadata (announced once, with sound).
    write_initial_state({{"has_problems", true},
                         {"problem_domains", {"x.example"}},
                         {"last_new_problem_at", "A"},
                         {"notifications_sound_enabled", true},
                         {"release", {{"target", "linux-test"}, {"version", "0.3.0+build.7"}}}});
    auto shell = start_shell("first-run");
    ASSERT_TRUE(wait_for_poll(0)) << shell->stderr_text();
    fs::path marker = data_dir() / "release-notified" / "linux-test__0.3.0.notified";
    EXPECT_EQ(read_file(marker), "target=linux-test\nversion=0.3.0\n");

    // A new problem with two domains, sound off.
    post_state({{"last_new_problem_at", "B"},
                {"problem_domains", {"a.example", "b.example"}},
                {"notifications_sound_enabled", false}});
    ASSERT_TRUE(wait_for_poll(1));

    // A new problem without domains and a new release in one poll, sound on: one sound.
    post_state({{"last_new_problem_at", "C"},
                {"problem_domains", nlohmann::json::array()},
                {"notifications_sound_enabled", true},
                {"release", {{"target", "linux-test"}, {"version", "0.4.0"}}}});
    ASSERT_TRUE(wait_for_poll(2));
    EXPECT_TRUE(fs::exists(data_dir() / "release-notified" / "linux-test__0.4.0.notified"));
    std::this_thread::sleep_for(2500ms);  // let the sound play out
    shell->terminate();
    ASSERT_EQ(shell->wait_exit(20s), std::optional<int>(0));

    // After a restart the same record announces nothing.
    auto again = start_shell("second-run");
    ASSERT_TRUE(wait_for_poll(0));
    std::this_thread::sleep_for(2500ms);
    again->terminate();
    ASSERT_EQ(again->wait_exit(20s), std::optional<int>(0));

    monitor.stop();
    recorder.stop();
    auto calls = notify_calls(read_file(bus_log));
    const std::vector<std::string> expected_bodies = {
        "Доступна новая версия 0.3.0 — откройте приложение, чтобы перейти к загрузке.",
        "Проблемы: a.example, b.example",
        "Обнаружены проблемы с сертификатами.",
        "Доступна новая версия 0.4.0 — откройте приложение, чтобы перейти к загрузке.",
    };
    std::vector<std::string> bodies;
    for (const auto& call : calls) {
        bodies.push_back(call.body);
        EXPECT_EQ(call.summary, "МАЛВЕК");
        EXPECT_EQ(call.icon, "");
        EXPECT_TRUE(call.suppress_sound) << call.body;
    }
    EXPECT_EQ(bodies, expected_bodies) << read_file(bus_log);
    // The first poll's release and the third poll's pair: one sound each; none for the second.
    EXPECT_EQ(sounds_in(recording), 2);
}

TEST_F(TrayEndToEnd, TrayImageFollowsProblemsAndTheMenuTogglesAutostartAndQuits) {
    write_initial_state({{"has_problems", false}});
    auto shell = start_shell("run");
    ASSERT_TRUE(wait_for_poll(0)) << shell->stderr_text();
    auto window = tray_window();
    ASSERT_TRUE(window) << run_command("xwininfo -root -tree").output;

    // The normal image has a green tick, the error image a red one.
    auto normal = icon_colour(*window);
    EXPECT_GT(normal.second, normal.first) << "normal image: red " << normal.first << " green " << normal.second;
    post_state({{"has_problems", true}});
    ASSERT_TRUE(wait_for_poll(1));
    auto error = icon_colour(*window);
    // The tick is a small part of a 30-pixel icon: its colour moves the mean red by about 0.02.
    EXPECT_GT(error.first, normal.first + 0.01) << "error image: red " << error.first << ", normal " << normal.first;
    EXPECT_LT(error.second, normal.second);

    // Autostart on from the menu: the entry starts this shell hidden; then off again.
    ASSERT_FALSE(fs::exists(autostart_entry()));
    open_menu(*window);
    choose(2);
    ASSERT_TRUE(wait_until([&] { return fs::exists(autostart_entry()); }, 5s));
    std::string entry = read_file(autostart_entry());
    EXPECT_NE(entry.find("Exec=\"" + fs::canonical(shell_executable()).string() + "\" --hidden\n"), std::string::npos)
        << entry;
    fs::path ticked = work / "menu-ticked.png";
    open_menu(*window);
    ASSERT_TRUE(take_screenshot(ticked));
    choose(2);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(autostart_entry()); }, 5s));
    fs::path unticked = work / "menu-unticked.png";
    open_menu(*window);
    ASSERT_TRUE(take_screenshot(unticked));
    run_command("xdotool key Escape");
    // The check mark moved with the entry.
    auto diff = run_command("compare -metric AE '" + ticked.string() + "' '" + unticked.string() + "' null: 2>&1");
    EXPECT_GT(std::atol(diff.output.c_str()), 0) << diff.output;

    // "Выход" stops the server and ends the shell with 0.
    std::string server_pid = read_file(data_dir() / "storage" / "runtime" / "server.pid");
    ASSERT_FALSE(server_pid.empty());
    open_menu(*window);
    choose(3);
    EXPECT_EQ(shell->wait_exit(20s), std::optional<int>(0)) << shell->stderr_text();
    EXPECT_FALSE(process_alive(pid_t(std::atoi(server_pid.c_str()))));
    EXPECT_FALSE(fs::exists(data_dir() / "server.port"));
}

}  // namespace
}  // namespace malvek::e2e
