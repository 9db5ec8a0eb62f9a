// When the webview's processes fail under the main window (ProcessFailed, raised by the stand-in
// runtime as the real one raises it): the browser process gone makes a new environment and
// controller in the same window and loads the app again; the page's process gone or hung is
// handed to the shell, which shows a page of its own; other processes are the runtime's business.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/window.hpp"
#include "platform/windows/webview_window.hpp"
#include "support/standin_webview2.hpp"
#include "support/windows_desktop.hpp"

namespace {

using namespace malvek::platform;
using namespace malvek::testing::webview2;
using namespace std::chrono_literals;

struct Outcome {
    std::optional<std::string> error;
    std::vector<PageProcessFailure> told;
    bool window_still_there = false;
    int exit_status = -1;
    std::function<void()> look;
};

// Makes the window on `runtime`, raises ProcessFailed of `kind` once the loop runs, waits until
// `settled` holds (or 10 s), then ends the app.
Outcome after_failure(FakeRuntime& runtime, ProcessFailedKind kind, std::function<bool()> settled) {
    Outcome outcome;
    auto options = malvek::testing::main_options(false);
    options.page_process_failed = [&outcome](PageProcessFailure failure) { outcome.told.push_back(failure); };
    outcome.exit_status = run_app(
        [&](App& app) {
            auto window = create_window_with(app, std::move(options), runtime.starter());
            if (!window) {
                outcome.error = window.error().text;
                return app.request_exit(1);
            }
            app.post([&app, &runtime, &outcome, kind, settled] {
                runtime.controller.webview.raise_process_failed(kind);
                const auto until = std::chrono::steady_clock::now() + 10s;
                // The remaking goes through the loop; this looks again from the loop too.
                outcome.look = [&app, &outcome, settled, until] {
                    if (!settled() && std::chrono::steady_clock::now() < until) {
                        return run_later([&outcome] { outcome.look(); }, 20ms);
                    }
                    outcome.window_still_there = app.window("main") != nullptr && malvek::testing::own_shell_window();
                    app.request_exit(0);
                };
                outcome.look();
            });
        },
        [](App&, RunEvent) {});
    return outcome;
}

TEST(WindowProcessFailed, TheBrowserGoneGivesTheSameWindowANewWebViewOnTheApp) {
    if (!malvek::testing::desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    FakeWebView& webview = runtime.controller.webview;
    auto outcome = after_failure(runtime, process_failed_browser_exited, [&] { return webview.navigations.size() >= 2; });
    if (outcome.error && outcome.error->starts_with("cannot create the window")) GTEST_SKIP() << *outcome.error;
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(runtime.environment_requests, 2) << "a new environment: the old one went with its browser";
    EXPECT_EQ(runtime.controller_requests, 2);
    EXPECT_EQ(webview.navigations, (std::vector<std::wstring>{L"http://127.0.0.1:8123/", L"http://127.0.0.1:8123/"}));
    EXPECT_TRUE(outcome.window_still_there);
    EXPECT_TRUE(outcome.told.empty()) << "the window mends a browser failure itself";
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_GE(runtime.controller.closes, 1) << "the dead controller was let go of";
}

TEST(WindowProcessFailed, ThePagesProcessGoneOrHungIsHandedToTheShellAndNothingElseIs) {
    if (!malvek::testing::desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    struct Case {
        const char* what;
        ProcessFailedKind kind;
        std::vector<PageProcessFailure> told;
    };
    const Case cases[] = {
        {"render process exited", process_failed_render_exited, {PageProcessFailure::ended}},
        {"render process unresponsive", process_failed_render_unresponsive, {PageProcessFailure::unresponsive}},
        {"a frame's render process exited", 3, {}},
        {"the GPU process exited", 6, {}},
    };
    for (const auto& c : cases) {
        FakeRuntime runtime;
        auto outcome = after_failure(runtime, c.kind, [] { return true; });
        if (outcome.error && outcome.error->starts_with("cannot create the window")) GTEST_SKIP() << *outcome.error;
        ASSERT_FALSE(outcome.error) << *outcome.error;
        EXPECT_EQ(outcome.told, c.told) << c.what;
        EXPECT_EQ(runtime.environment_requests, 1) << c.what;
        EXPECT_EQ(runtime.controller_requests, 1) << c.what;
        EXPECT_TRUE(outcome.window_still_there) << c.what;
    }
}

}  // namespace
