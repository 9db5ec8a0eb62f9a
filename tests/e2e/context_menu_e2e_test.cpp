// The page's context menu, chosen from with the keyboard as a person would: on the page it
// reloads (and asks first on a page a form brought); on a link of the app it opens the link and
// downloads the file under its real name; on an outside link only its address can be copied, and
// no item of the menu sends anything to the outside address.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "e2e_support.hpp"
#include "reporting_page.hpp"
#include "support/desktop_session.hpp"
#include "support/http_test_server.hpp"

namespace malvek::e2e {
namespace {

// A file manager on the session bus that records what ShowItems is asked to show.
class FakeFileManager {
public:
    FakeFileManager() {
        std::promise<void> ready;
        thread_ = std::thread([this, &ready] {
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            loop_ = g_main_loop_new(context, FALSE);
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            static const char xml[] = R"(<node><interface name="org.freedesktop.FileManager1">
              <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
              </interface></node>)";
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_method, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            if (reply) g_variant_unref(reply);
            ready.set_value();
            g_main_loop_run(loop_);
            g_dbus_node_info_unref(node);
            g_object_unref(bus);
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        ready.get_future().wait();
    }
    ~FakeFileManager() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakeFileManager*>(self_ptr);
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        const gchar* uri = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        {
            std::lock_guard lock(self->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
        }
        g_variant_iter_free(uris);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

class ContextMenu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        fs::create_directories(downloads);
        std::ofstream(fs::path(session.get("XDG_CONFIG_HOME")) / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n";
        install_recording_browser(browser_record);
        make_child_server_install(install, "reporting_page_server");
        shell.emplace(install / "malvek", std::vector<std::string>{},
                      std::map<std::string, std::string>{{"MALVEK_PAGE_SERVER_LOG", requests_log.string()},
                                                         {"MALVEK_OUTSIDE_URL", outside_url}},
                      work);
        std::vector<unsigned long> windows;
        ASSERT_TRUE(wait_until([&] { return !(windows = visible_windows("МАЛВЕК")).empty(); }, 30s))
            << shell->stderr_text();
        window = windows[0];
        ASSERT_TRUE(wait_until([&] { return shown("/"); }, 30s)) << shell->stderr_text();
    }

    void TearDown() override {
        if (!shell || window == 0) return;
        ASSERT_TRUE(request_window_close(window));
        auto status = shell->wait_exit(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << shell->stderr_text();
    }

    bool shown(const char* path) {
        auto report = last_report(requests_log, "show");
        return report && (*report)["path"] == path;
    }

    // Opens the menu at `spot` and takes its item at `position` (1-based, among those that can
    // be chosen; the menu wraps around past its last one).
    void choose(PageSpot spot, int position) {
        const std::size_t before = popups();
        ASSERT_EQ(run_command("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(spot.x) +
                              " " + std::to_string(spot.y) + " click 3 2>&1")
                      .status,
                  0);
        ASSERT_TRUE(wait_until([&] { return popups() > before; }, 10s)) << "no menu opened";
        std::string keys;
        for (int i = 0; i < position; ++i) keys += " Down";
        ASSERT_EQ(run_command("xdotool key --delay 80" + keys + " Return 2>&1").status, 0);
        ASSERT_TRUE(wait_until([&] { return popups() == before; }, 10s)) << "the menu stayed open";
    }

    // Open menus: mapped windows under the root that say they are a popup menu (a notification
    // may show meanwhile).
    static std::size_t popups() {
        auto out = run_command("for w in $(xwininfo -root -children 2>/dev/null | awk '/^ *0x/ {print $1}'); do "
                               "xwininfo -id $w 2>/dev/null | grep -q IsViewable && "
                               "xprop -id $w _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q POPUP_MENU && echo $w; done "
                               "| wc -l")
                       .output;
        return std::stoul(out.empty() ? "0" : out);
    }

    // What a paste into the page's field gives.
    std::string pasted() {
        const std::size_t before = page_reports(requests_log).size();
        EXPECT_TRUE(click_in_window(window, paste_field.x, paste_field.y));
        EXPECT_EQ(run_command("xdotool key --delay 80 ctrl+a ctrl+v 2>&1").status, 0);
        std::string value;
        wait_until([&] {
            auto reports = page_reports(requests_log);
            for (std::size_t i = before; i < reports.size(); ++i)
                if (reports[i]["event"] == "pasted") value = reports[i]["value"];
            return !value.empty();
        }, 10s);
        return value;
    }

    testing::DesktopSession session;
    const fs::path work = session.dir() / "work";
    const fs::path install = work / "install";
    const fs::path requests_log = work / "requests.txt";
    const fs::path browser_record = work / "browser.txt";
    const fs::path downloads = fs::path(session.get("HOME")) / "Загрузки";
    malvek::testing::LoopbackHttpServer outside{malvek::testing::ServerBehaviour::answer,
                                                "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: 4\r\n"
                                                "Connection: close\r\n\r\na,b\n"};
    const std::string outside_url = outside.url("/outside.csv");
    std::optional<ShellProcess> shell;
    unsigned long window = 0;
};

TEST_F(ContextMenu, OnThePageReloadsAndAsksFirstAfterAForm) {
    const long pages = requests_of(requests_log, "GET / HTTP/1.1");
    // Back and Forward cannot be chosen on the first page: "Обновить" is the first that can.
    choose(empty_spot, 1);
    EXPECT_TRUE(wait_until([&] { return requests_of(requests_log, "GET / HTTP/1.1") == pages + 1; }, 10s));

    ASSERT_TRUE(click_in_window(window, send_button.x, send_button.y));
    ASSERT_TRUE(wait_until([&] { return shown("/submitted"); }, 10s));
    // Now "Назад" leads: "Обновить" is second.
    choose(empty_spot, 2);
    auto question_shown = [] {
        return !run_command("xdotool search --onlyvisible --name '^Обновить страницу$' 2>/dev/null").output.empty();
    };
    ASSERT_TRUE(wait_until(question_shown, 10s)) << "the menu's reload sent the form without asking";
    ASSERT_EQ(run_command("xdotool key Escape 2>&1").status, 0);
    ASSERT_TRUE(wait_until([&] { return !question_shown(); }, 10s));
    EXPECT_EQ(requests_of(requests_log, "POST /submitted HTTP/1.1"), 1);
}

TEST_F(ContextMenu, OnAnAppLinkOpensItAndSavesTheFileUnderItsRealName) {
    // "Открыть ссылку", "Скачать файл по ссылке", "Копировать адрес ссылки".
    choose(own_file_link, 2);
    EXPECT_TRUE(wait_until([&] { return names_in(downloads).count("staff.csv") > 0; }, 15s))
        << ::testing::PrintToString(names_in(downloads));
    EXPECT_TRUE(wait_until([&] { return read_file(downloads / "staff.csv") == "name,room\nИванов,101\n"; }, 10s));
    // A page of the app is saved as a page.
    choose(second_link, 2);
    EXPECT_TRUE(wait_until([&] { return names_in(downloads).count("second.html") > 0; }, 15s))
        << ::testing::PrintToString(names_in(downloads));

    choose(second_link, 3);
    const std::string address = pasted();
    EXPECT_TRUE(address.starts_with("http://127.0.0.1:") && address.ends_with("/second")) << address;

    choose(second_link, 1);
    EXPECT_TRUE(wait_until([&] { return shown("/second"); }, 10s)) << "the link did not open";
    EXPECT_EQ(read_lines(browser_record), std::vector<std::string>{});
}

TEST_F(ContextMenu, OnAnOutsideLinkOnlyCopiesItsAddressAndNothingLeaves) {
    // Whatever place is chosen, only "Копировать адрес ссылки" is there to take.
    for (int position = 1; position <= 4; ++position) choose(outside_link, position);
    EXPECT_EQ(pasted(), outside_url);
    std::this_thread::sleep_for(1s);  // a download or a navigation would have asked by now
    EXPECT_EQ(outside.requests().size(), 0u) << outside.requests().front();
    EXPECT_EQ(names_in(downloads), std::set<std::string>{});
    EXPECT_EQ(read_lines(browser_record), std::vector<std::string>{});
    EXPECT_TRUE(shown("/"));
}

// The notification after a download: with neither a file manager nor a folder opener it says where
// the file is and offers nothing to click; with a file manager on the bus a click shows the file.
TEST_F(ContextMenu, ADownloadsNotificationSaysWhereAndAClickShowsTheFile) {
    const fs::path bus_log = work / "bus.log";
    const std::string monitor = run_command("dbus-monitor --session \"interface='org.freedesktop.Notifications',"
                                            "member='Notify'\" >'" + bus_log.string() + "' 2>/dev/null & echo $!")
                                    .output;
    ASSERT_TRUE(wait_until([&] { return fs::exists(bus_log); }, 5s));
    auto notified = [&](const std::string& text) {
        return wait_until([&] { return read_file(bus_log).find(text) != std::string::npos; }, 15s);
    };
    // What the Notify call that carries `text` offers to click, up to the next call.
    auto actions_of = [&](const std::string& text) {
        const std::string log = read_file(bus_log);
        auto at = log.find(text);
        auto next = log.find("member=Notify", at);
        return log.substr(at, next == std::string::npos ? std::string::npos : next - at).find("string \"default\"") !=
               std::string::npos;
    };

    choose(own_file_link, 2);
    const std::string nowhere = "Сохранено в «Загрузки»: staff.csv\nПапка: " + downloads.string();
    EXPECT_TRUE(notified(nowhere)) << read_file(bus_log);
    EXPECT_FALSE(actions_of(nowhere)) << "an action that can do nothing";

    ASSERT_EQ(run_command("dunstctl close-all 2>&1").status, 0);  // the click below is for the next one

    FakeFileManager file_manager;
    choose(own_file_link, 2);
    const std::string second = "string \"Сохранено в «Загрузки»: staff (1).csv\"";
    ASSERT_TRUE(notified(second)) << read_file(bus_log);
    EXPECT_TRUE(actions_of(second));
    ASSERT_EQ(run_command("dunstctl action 0 2>&1").status, 0);
    EXPECT_TRUE(wait_until([&] { return !file_manager.shown().empty(); }, 10s)) << "the click showed nothing";
    gchar* uri = g_filename_to_uri((downloads / "staff (1).csv").c_str(), nullptr, nullptr);
    EXPECT_EQ(file_manager.shown(), std::vector<std::string>{uri});
    g_free(uri);
    (void)std::system(("kill " + monitor).c_str());
}

}  // namespace
}  // namespace malvek::e2e
