// The tray icon through the application, as the shell uses it: made in the set-up step, its image
// replaced and its balloons raised from the poller's thread while the main loop runs, its menu
// handler called on the main thread, and both calls failing at once after the loop has ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/tray.hpp"
#include "platform/windows/popup_menu.hpp"
#include "windows_tray_probe.hpp"

namespace malvek::platform::win {
namespace {

// Polls `done` from a thread that serves no windows (the poller's kind).
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// This process's tray window, found the way the shell's own code never needs to.
HWND own_tray_window() {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"MalvekTrayWindow", nullptr))) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) return window;
    }
    return nullptr;
}

struct Seen {
    Result<> replaced = fail("not called");
    bool shows_new_image = false;
    Result<> notified = fail("not called");
    bool balloon = false;
    std::vector<std::string> chosen;
    bool chosen_on_main_thread = false;
};

TEST(TrayInTheApp, PollerCallsReachTheMainThreadAndFailAtOnceAfterTheLoop) {
    TooltipTurn turn;
    Seen seen;
    std::shared_ptr<TrayIcon> icon;
    DWORD main_thread = GetCurrentThreadId();
    std::atomic<bool> poller_done = false;
    std::atomic<bool> chose = false;

    int status = run_app(
        [&](App& app) {
            auto menu = create_tray_menu({{.id = "open", .text = "Открыть окно", .checked = std::nullopt},
                                          {.id = "quit", .text = "Выход", .checked = std::nullopt}});
            if (!menu) {
                ADD_FAILURE() << menu.error().text;
                return app.request_exit(1);
            }
            auto made = create_tray_icon(app, solid(10, 200, 120), *menu, [&](std::string_view id) {
                seen.chosen.emplace_back(id);
                seen.chosen_on_main_thread = GetCurrentThreadId() == main_thread;
                chose = true;
            });
            if (!made) {
                ADD_FAILURE() << made.error().text;
                return app.request_exit(1);
            }
            icon = *made;
            const UINT quit = *std::dynamic_pointer_cast<PopupMenu>(*menu)->command_of("quit");

            std::thread([&app, &seen, &poller_done, &chose, icon = icon, quit] {
                seen.replaced = icon->set_image(solid(220, 120, 10));
                seen.shows_new_image = wait_for([] { return tray_shows(RGB(220, 120, 10)); }, 5s);
                seen.notified = icon->notify("МАЛВЕК", "Доступна новая версия 0.3.0", nullptr);
                seen.balloon = wait_for(balloon_visible, 8s);
                dismiss_balloon(own_tray_window(), 1);
                PostMessageW(own_tray_window(), WM_COMMAND, MAKEWPARAM(quit, 0), 0);
                wait_for([&] { return chose.load(); }, 5s);
                poller_done = true;
                app.request_exit(0);
            }).detach();
        },
        [](App&, RunEvent) {});

    ASSERT_EQ(status, 0);
    ASSERT_TRUE(poller_done);
    EXPECT_TRUE(seen.replaced) << seen.replaced.error().text;
    EXPECT_TRUE(seen.shows_new_image) << "the notification area does not show the new image";
    EXPECT_TRUE(seen.notified) << seen.notified.error().text;
    EXPECT_TRUE(seen.balloon) << "no balloon appeared";
    EXPECT_EQ(seen.chosen, std::vector<std::string>{"quit"});
    EXPECT_TRUE(seen.chosen_on_main_thread);

    // The loop has ended: the poller's calls fail rather than wait for it.
    Result<> late_image = fail("not called"), late_notification = fail("not called");
    std::thread([&] {
        late_image = icon->set_image(solid(1, 2, 3));
        late_notification = icon->notify("МАЛВЕК", "late", nullptr);
    }).join();
    ASSERT_FALSE(late_image);
    EXPECT_NE(late_image.error().text.find("ended"), std::string::npos) << late_image.error().text;
    ASSERT_FALSE(late_notification);
    EXPECT_NE(late_notification.error().text.find("ended"), std::string::npos) << late_notification.error().text;
}

}  // namespace
}  // namespace malvek::platform::win
