// The window's keys on a page that reports what it sees: the zoom keys and Ctrl+wheel step the
// zoom from 50 % to 300 % and the zoom is there again at the next start; Ctrl+F opens a find bar
// that takes the keyboard (Enter and Shift+Enter step through the matches, Esc gives the
// keyboard back), unless the page takes Ctrl+F itself; Ctrl+P opens the print dialog; Alt+Left
// and Alt+Right go through the history; a reload of a page a form brought asks first.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "e2e_support.hpp"
#include "reporting_page.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

class PageKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        make_child_server_install(install, "reporting_page_server");
    }

    void TearDown() override { close_shell(); }

    void start_shell(std::map<std::string, std::string> env = {}) {
        env["MALVEK_PAGE_SERVER_LOG"] = requests_log.string();
        const std::size_t shows_before = shows();
        shell.emplace(install / "malvek", std::vector<std::string>{}, env, work);
        std::vector<unsigned long> windows;
        ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows("МАЛВЕК")).empty(); }, 30s))
            << shell->stderr_text();
        window = windows[0];
        ASSERT_TRUE(wait_until([&] { return shows() > shows_before; }, 30s)) << shell->stderr_text();
        // The pointer over the window gives it the keyboard (there is no window manager).
        ASSERT_EQ(run_command("xdotool mousemove --window " + std::to_string(window) + " 600 400 2>&1").status, 0);
    }

    void close_shell() {
        if (!shell || window == 0) return;
        ASSERT_TRUE(request_window_close(window));
        auto status = shell->wait_exit(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << shell->stderr_text();
        shell.reset();
        window = 0;
    }

    std::size_t shows() {
        std::size_t n = 0;
        for (auto& report : page_reports(requests_log)) n += report["event"] == "show";
        return n;
    }

    static void keys(const std::string& keys) {
        ASSERT_EQ(run_command("xdotool key --delay 80 " + keys + " 2>&1").status, 0) << keys;
    }

    // The page's width in CSS pixels at the latest report.
    int page_width() {
        auto reports = page_reports(requests_log);
        return reports.empty() ? 0 : std::atoi(reports.back()["w"].c_str());
    }

    testing::DesktopSession session;
    const fs::path work = session.dir() / "work";
    const fs::path install = work / "install";
    const fs::path requests_log = work / "requests.txt";
    std::optional<ShellProcess> shell;
    unsigned long window = 0;
};

TEST_F(PageKeys, ZoomStepsBetweenItsEndsAndIsThereAtTheNextStart) {
    start_shell();
    const int full_width = page_width();
    ASSERT_GT(full_width, 0);
    EXPECT_EQ(page_reports(requests_log).back()["lang"], "ru-RU");  // the engine's language, set by the shell
    // The zoom the page sees, from its width in CSS pixels.
    auto zoom_reaches = [&](double zoom) {
        return wait_until([&] { return std::abs(double(full_width) / page_width() - zoom) < 0.02; }, 10s);
    };
    struct Step {
        const char* keys;
        double zoom;
    };
    for (Step step : {Step{"ctrl+plus", 1.1}, Step{"ctrl+equal", 1.25}, Step{"ctrl+KP_Add", 1.5},
                      Step{"ctrl+minus", 1.25}, Step{"ctrl+KP_Subtract", 1.1}, Step{"ctrl+0", 1.0}}) {
        keys(step.keys);
        EXPECT_TRUE(zoom_reaches(step.zoom)) << step.keys << ": width " << page_width() << " of " << full_width;
    }
    // Ctrl+wheel: up zooms in, down zooms out.
    ASSERT_EQ(run_command("xdotool keydown ctrl click 4 keyup ctrl 2>&1").status, 0);
    EXPECT_TRUE(zoom_reaches(1.1)) << "Ctrl+wheel up: width " << page_width();
    ASSERT_EQ(run_command("xdotool keydown ctrl click 5 click 5 keyup ctrl 2>&1").status, 0);
    EXPECT_TRUE(zoom_reaches(0.9)) << "Ctrl+wheel down: width " << page_width();
    // The ends hold: 300 % up, 50 % down.
    keys("ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus");
    EXPECT_TRUE(zoom_reaches(3.0)) << "width " << page_width();
    keys("ctrl+minus ctrl+minus ctrl+minus ctrl+minus ctrl+minus ctrl+minus ctrl+minus ctrl+minus ctrl+minus "
         "ctrl+minus ctrl+minus ctrl+minus ctrl+minus ctrl+minus");
    EXPECT_TRUE(zoom_reaches(0.5)) << "width " << page_width();
    keys("ctrl+plus");
    EXPECT_TRUE(zoom_reaches(0.67)) << "width " << page_width();

    close_shell();
    EXPECT_EQ(read_file(fs::path(session.get("XDG_DATA_HOME")) / "dev.malvek.desktop" / "zoom"), "0.67\n");
    start_shell();
    EXPECT_TRUE(zoom_reaches(0.67)) << "the next start: width " << page_width();
}

TEST_F(PageKeys, CtrlFOpensAFindBarThatTakesTheKeyboardAndStepsThroughTheMatches) {
    start_shell();
    auto focused = [&](const char* expected) {
        return wait_until([&] { auto r = page_reports(requests_log); return !r.empty() && r.back()["focus"] == expected; }, 10s);
    };
    ASSERT_TRUE(click_in_window(window, empty_spot.x, empty_spot.y));
    ASSERT_TRUE(focused("true")) << "the page never had the keyboard";

    keys("ctrl+f");
    EXPECT_TRUE(focused("false")) << "the find bar did not take the keyboard";
    // "alpha" three times: typing finds the first, Enter the next ones, Shift+Enter goes back.
    auto selected_at = [&](const char* at) {
        return wait_until([&] { auto r = last_report(requests_log, "selection"); return r && (*r)["at"] == at; }, 10s);
    };
    keys("a l p h a");
    EXPECT_TRUE(selected_at("0"));
    keys("Return");
    EXPECT_TRUE(selected_at("11"));
    keys("Return");
    EXPECT_TRUE(selected_at("23"));
    keys("shift+Return");
    EXPECT_TRUE(selected_at("11"));
    keys("Escape");
    EXPECT_TRUE(focused("true")) << "Esc did not give the keyboard back to the page";

    // With a Cyrillic layout active Ctrl+F is the key that types "а" there.
    ASSERT_EQ(run_command("setxkbmap -layout ru,us 2>&1").status, 0);
    keys("ctrl+Cyrillic_a");
    EXPECT_TRUE(focused("false")) << "Ctrl+F in the Cyrillic layout did not open the find bar";
    ASSERT_EQ(run_command("setxkbmap -layout us 2>&1").status, 0);
}

TEST_F(PageKeys, APageThatTakesCtrlFKeepsIt) {
    start_shell({{"MALVEK_PAGE_OWN_KEYS", "1"}});
    ASSERT_TRUE(click_in_window(window, empty_spot.x, empty_spot.y));
    ASSERT_TRUE(wait_until([&] { auto r = page_reports(requests_log); return !r.empty() && r.back()["focus"] == "true"; }, 10s));
    keys("ctrl+f");
    ASSERT_TRUE(wait_until([&] { return last_report(requests_log, "own-find").has_value(); }, 10s));
    std::this_thread::sleep_for(1s);  // a find bar would have taken the keyboard by now
    EXPECT_FALSE(last_report(requests_log, "blur").has_value()) << "a find bar opened over the page's own Ctrl+F";
}

TEST_F(PageKeys, CtrlPOpensThePrintDialog) {
    start_shell();
    auto toplevels = [] { return run_command("xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l").output; };
    const std::string before = toplevels();
    keys("ctrl+p");
    std::string now;
    EXPECT_TRUE(wait_until([&] { return (now = toplevels()) != before; }, 15s)) << "no dialog appeared";
    EXPECT_FALSE(run_command("xdotool search --onlyvisible --name '^(Печать|Print)$' 2>/dev/null").output.empty())
        << run_command("for w in $(xdotool search --onlyvisible --name .); do xdotool getwindowname $w; done").output;
    keys("Escape");
    EXPECT_TRUE(wait_until([&] { return toplevels() == before; }, 10s)) << "the dialog stayed";
}

// Not a key, but the same kind of thing: the page's file fields open the desktop's chooser,
// titled in Russian.
TEST_F(PageKeys, FileFieldsOpenAChooserTitledInRussian) {
    start_shell();
    auto titled = [](const char* title) {
        return !run_command(std::string("xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null").output.empty();
    };
    struct Field {
        PageSpot spot;
        const char* title;
    };
    for (Field field : {Field{files_field, "Выбор файлов"}, Field{file_field, "Выбор файла"}}) {
        ASSERT_TRUE(click_in_window(window, field.spot.x, field.spot.y));
        EXPECT_TRUE(wait_until([&] { return titled(field.title); }, 15s))
            << field.title << ": "
            << run_command("for w in $(xdotool search --onlyvisible --name .); do xdotool getwindowname $w; done").output;
        keys("Escape");
        EXPECT_TRUE(wait_until([&] { return !titled(field.title); }, 10s)) << field.title << " stayed";
    }
}

// The inspector opens docked in the window: the page gets less height.
TEST_F(PageKeys, TheInspectorOnlyWithTheDeveloperTools) {
    auto inspector_opened = [&] {
        auto resized = last_report(requests_log, "resize");
        return resized && std::atoi((*resized)["h"].c_str()) < 850;
    };
    start_shell();
    keys("F12 ctrl+shift+i");
    std::this_thread::sleep_for(2s);  // an inspector would have opened by now
    EXPECT_FALSE(inspector_opened());
    close_shell();

    start_shell({{"MALVEK_DEVTOOLS", "1"}});
    keys("F12");
    EXPECT_TRUE(wait_until(inspector_opened, 20s)) << "page height " << page_reports(requests_log).back()["h"];
}

TEST_F(PageKeys, AltArrowsGoThroughTheHistoryAndAReloadAfterAFormAsksFirst) {
    start_shell();
    auto shown = [&](const char* path) {
        return wait_until([&] { auto r = last_report(requests_log, "show"); return r && (*r)["path"] == path; }, 10s);
    };
    ASSERT_TRUE(click_in_window(window, second_link.x, second_link.y));
    ASSERT_TRUE(shown("/second"));
    keys("alt+Left");
    EXPECT_TRUE(shown("/"));
    keys("alt+Right");
    EXPECT_TRUE(shown("/second"));

    ASSERT_TRUE(click_in_window(window, send_button.x, send_button.y));
    ASSERT_TRUE(shown("/submitted"));
    ASSERT_EQ(requests_of(requests_log, "POST /submitted HTTP/1.1"), 1);
    auto question_shown = [] {
        return !run_command("xdotool search --onlyvisible --name '^Обновить страницу$' 2>/dev/null").output.empty();
    };
    // Esc: nothing is sent.
    keys("F5");
    ASSERT_TRUE(wait_until(question_shown, 10s)) << "F5 did not ask";
    keys("Escape");
    ASSERT_TRUE(wait_until([&] { return !question_shown(); }, 10s));
    // Its mnemonic (Alt+е): the form again.
    keys("F5");
    ASSERT_TRUE(wait_until(question_shown, 10s)) << "F5 did not ask again";
    keys("alt+Cyrillic_ie");
    EXPECT_TRUE(wait_until([&] { return requests_of(requests_log, "POST /submitted HTTP/1.1") == 2; }, 10s))
        << "the form was not sent again";
    ASSERT_TRUE(wait_until([&] { return !question_shown(); }, 10s));
    // Enter: the address again without the form.
    keys("ctrl+r");
    ASSERT_TRUE(wait_until(question_shown, 10s)) << "Ctrl+R did not ask";
    keys("Return");
    EXPECT_TRUE(wait_until([&] { return requests_of(requests_log, "GET /submitted HTTP/1.1") == 1; }, 10s));
    EXPECT_EQ(requests_of(requests_log, "POST /submitted HTTP/1.1"), 2) << "the form went again";
    // That page came by GET: F5 reloads it at once.
    keys("F5");
    EXPECT_TRUE(wait_until([&] { return requests_of(requests_log, "GET /submitted HTTP/1.1") == 2; }, 10s));
    EXPECT_FALSE(question_shown());
    EXPECT_EQ(requests_of(requests_log, "POST /submitted HTTP/1.1"), 2);
}

}  // namespace
}  // namespace malvek::e2e
