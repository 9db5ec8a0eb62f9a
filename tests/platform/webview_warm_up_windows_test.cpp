// The WebView2 environment started while the server starts: no window before the server answers,
// the window made later against that same environment (ready or still on its way), a failure
// reported by the window step as if the environment had been started there, and the shell ending
// while the runtime is still making it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity.hpp"
#include "platform/app.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/std_stream.hpp"
#include "platform/text.hpp"
#include "platform/window.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/webview_window.hpp"
#include "support/child_mode.hpp"
#include "support/child_shell.hpp"
#include "support/standin.hpp"
#include "support/standin_webview2.hpp"
#include "support/windows_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using malvek::ErrorKind;
using malvek::testing::ChildRun;
using malvek::testing::desktop_available;
using malvek::testing::main_options;
using malvek::testing::own_shell_window;
using namespace malvek::platform;
using namespace malvek::testing::webview2;
using namespace std::chrono_literals;

// The class names of this thread's top-level windows, hidden ones included. Message-only windows
// have another parent than the desktop, so they are not among them; nor are the input method's
// own windows, which the system makes for any thread with windows and which never show, nor the
// loop's own window, a tool window that is never shown and is there to hear the session end.
std::vector<std::wstring> top_level_windows() {
    std::vector<std::wstring> found;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            if (GetAncestor(window, GA_PARENT) != GetDesktopWindow()) return TRUE;
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            const std::wstring_view kind(name);
            if (kind == L"IME" || kind == L"MSCTFIME UI" || kind == L"MalvekShellLoop") return TRUE;
            reinterpret_cast<std::vector<std::wstring>*>(data)->emplace_back(name);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string utf8(const std::wstring& text) {
    return path_to_utf8(fs::path(text)).value_or("?");
}
std::string joined(const std::vector<std::wstring>& names) {
    std::string all;
    for (const auto& name : names) all += utf8(name) + " ";
    return all;
}

// Wine without a display may refuse a top-level window even right after the probe succeeded.
bool no_desktop_for(const std::optional<malvek::Error>& error) {
    return error && error->text.starts_with("cannot create the window");
}

TEST(WebViewWarmUp, TheWindowIsMadeWithTheEnvironmentStartedWhileTheServerStarts) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    struct Case {
        const char* what;
        std::chrono::milliseconds environment_delay;
        bool answered_before_the_window;
    };
    const Case cases[] = {
        {"ready before the window", 1ms, true},
        {"still being made when the window comes", 1200ms, false},
    };
    for (const auto& c : cases) {
        FakeRuntime runtime;
        runtime.environment_delay = c.environment_delay;
        int requests_at_warm_up = -1, answers_at_window = -1;
        std::vector<std::wstring> windows_before;
        bool registered_before = true;
        std::optional<malvek::Error> error;
        HWND made = nullptr;
        int status = run_app(
            [&](App& app) {
                warm_up_webview_with(app, runtime.starter());
                requests_at_warm_up = runtime.environment_requests;
                // The server answers a while later; the loop runs meanwhile.
                run_later(
                    [&] {
                        windows_before = top_level_windows();
                        registered_before = app.window("main") != nullptr;
                        answers_at_window = runtime.environment_answers;
                        auto window = create_window_with(app, main_options(true), runtime.starter());
                        if (!window) error = window.error();
                        made = own_shell_window();
                        app.request_exit(5);
                    },
                    400ms);
            },
            [](App&, RunEvent) {});

        if (no_desktop_for(error)) GTEST_SKIP() << error->text;
        EXPECT_EQ(status, 5) << c.what;
        EXPECT_EQ(requests_at_warm_up, 1) << c.what << ": the warm-up did not start the environment";
        EXPECT_TRUE(windows_before.empty())
            << c.what << ": windows before the server answered: " << joined(windows_before);
        EXPECT_FALSE(registered_before) << c.what;
        EXPECT_EQ(answers_at_window > 0, c.answered_before_the_window)
            << c.what << ": the case did not happen";
        ASSERT_FALSE(error) << c.what << ": " << error->text;
        EXPECT_EQ(runtime.environment_requests, 1) << c.what << ": the window started another environment";
        EXPECT_EQ(runtime.controller_requests, 1) << c.what;
        EXPECT_NE(made, nullptr) << c.what;
        EXPECT_EQ(runtime.parent, made) << c.what << ": the webview was not made for the window";
        EXPECT_EQ(runtime.controller.webview.navigations,
                  (std::vector<std::wstring>{L"http://127.0.0.1:8123/"}))
            << c.what;
        EXPECT_TRUE(runtime.user_data.ends_with(L"\\dev.malvek.desktop\\webview"))
            << c.what << ": " << utf8(runtime.user_data);
        EXPECT_EQ(runtime.refs, 1u) << c.what << ": the environment was not let go of at the end";
    }
}

// What the window step says when the environment fails, started by the warm-up or by the window.
struct WindowOutcome {
    std::optional<malvek::Error> error;
    std::vector<std::wstring> windows_during_wait;
    bool loop_running_during_wait = false;
    HWND leftover = nullptr;
};
WindowOutcome make_window_against(const std::function<void(FakeRuntime&)>& break_it, bool warm_up) {
    FakeRuntime runtime;
    break_it(runtime);
    WindowOutcome outcome;
    bool ended = false;
    run_app(
        [&](App& app) {
            if (warm_up) warm_up_webview_with(app, runtime.starter());
            run_later(
                [&] {
                    outcome.windows_during_wait = top_level_windows();
                    outcome.loop_running_during_wait = !ended;
                    auto window = create_window_with(app, main_options(true), runtime.starter());
                    if (!window) outcome.error = window.error();
                    outcome.leftover = own_shell_window();
                    app.request_exit(0);
                },
                300ms);
        },
        [&](App&, RunEvent event) { ended = ended || event != RunEvent::ready; });
    return outcome;
}

TEST(WebViewWarmUp, AFailedEnvironmentIsReportedByTheWindowStepWithTheSameError) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    struct Case {
        const char* what;
        std::function<void(FakeRuntime&)> break_it;
        const char* expected_text;
        ErrorKind expected_kind;
    };
    const Case cases[] = {
        {"no runtime",
         [](FakeRuntime& r) {
             r.start_error = "the WebView2 runtime is not installed";
             r.start_error_kind = ErrorKind::unavailable;
         },
         "the WebView2 runtime is not installed", ErrorKind::unavailable},
        {"environment refused", [](FakeRuntime& r) { r.environment_result = E_ACCESSDENIED; }, "0x80070005",
         ErrorKind::other},
        {"no environment", [](FakeRuntime& r) { r.give_environment = false; }, "could not be created",
         ErrorKind::other},
    };
    for (const auto& c : cases) {
        WindowOutcome started_by_window = make_window_against(c.break_it, false);
        WindowOutcome warmed_up = make_window_against(c.break_it, true);
        if (no_desktop_for(started_by_window.error) || no_desktop_for(warmed_up.error))
            GTEST_SKIP() << "no desktop to make windows on";

        ASSERT_TRUE(warmed_up.error) << c.what << ": the window was made without an environment";
        ASSERT_TRUE(started_by_window.error) << c.what;
        EXPECT_NE(warmed_up.error->text.find(c.expected_text), std::string::npos)
            << c.what << ": " << warmed_up.error->text;
        EXPECT_EQ(warmed_up.error->text, started_by_window.error->text) << c.what;
        EXPECT_EQ(warmed_up.error->kind, c.expected_kind) << c.what;
        EXPECT_EQ(started_by_window.error->kind, c.expected_kind) << c.what;
        EXPECT_TRUE(warmed_up.loop_running_during_wait)
            << c.what << ": the failure ended the shell during the wait";
        EXPECT_TRUE(warmed_up.windows_during_wait.empty())
            << c.what << ": " << joined(warmed_up.windows_during_wait);
        EXPECT_EQ(warmed_up.leftover, nullptr) << c.what;
    }
}

// The shell asked to quit while the runtime still makes the environment: a normal exit, and the
// runtime's answer, coming after the loop has ended, finds nobody and is not kept.
MALVEK_CHILD_MODE(quit_while_the_environment_is_made) {
    FakeRuntime runtime;
    runtime.environment_delay = 1500ms;
    int status = run_app(
        [&](App& app) {
            warm_up_webview_with(app, runtime.starter());
            run_later([&app] { app.request_exit(0); }, 300ms);
        },
        [](App&, RunEvent event) {
            if (event == RunEvent::exit) write_standard_stream(StandardStream::output, "exit\n");
        });
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (runtime.environment_answers == 0 && std::chrono::steady_clock::now() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    write_standard_stream(StandardStream::output, "answers " + std::to_string(runtime.environment_answers) +
                                                      ", references kept " +
                                                      std::to_string(runtime.refs - 1) + "\n");
    return status;
}

// This test binary in child mode `mode` with `environment` set: its standard output and exit.
ChildRun run_child(const std::string& mode, std::vector<std::pair<std::string, std::string>> environment = {}) {
    return malvek::testing::run_child_to_end(mode, 20s, environment);
}

TEST(WebViewWarmUp, QuittingWhileTheEnvironmentIsMadeIsANormalExit) {
    auto child = run_child("quit_while_the_environment_is_made");
    ASSERT_TRUE(child.exit) << "the child still runs; output: " << child.output;
    EXPECT_EQ(child.exit->code, 0) << child.output;
    EXPECT_EQ(child.output, "exit\nanswers 1, references kept 0\n");
}

// The shell's own warm-up through the real loader, with a fixed-version runtime that is the
// stand-in DLL (it records each start and never answers): the runtime is started at warm-up with
// the window's user-data folder, the window waits for that same start, and closing it or quitting
// meanwhile neither crashes nor hangs.
MALVEK_CHILD_MODE(warm_up_through_the_loader) {
    wchar_t record_name[MAX_PATH * 2] = {};
    GetEnvironmentVariableW(L"MALVEK_STANDIN_WEBVIEW2_RECORD", record_name, MAX_PATH * 2);
    const fs::path record(record_name);
    auto calls = [&record] {
        std::ifstream in(record);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    return run_app(
        [&](App& app) {
            warm_up_webview(app);
            write_standard_stream(StandardStream::output, "at warm-up: " + calls());
            run_later(
                [&app, &calls] {
                    // The server answers: the window is made, and closed from outside while it waits.
                    run_later(
                        [] {
                            if (HWND window = own_shell_window()) PostMessageW(window, WM_CLOSE, 0, 0);
                        },
                        300ms);
                    auto window = create_window(app, main_options(false));
                    write_standard_stream(
                        StandardStream::output,
                        "window: " + (window ? std::string("made") : window.error().text) + "\n");
                    write_standard_stream(StandardStream::output, "after the window: " + calls());
                    app.request_exit(0);
                },
                300ms);
        },
        [](App&, RunEvent) {});
}

TEST(WebViewWarmUp, TheShellsWarmUpStartsTheRuntimeOnceWithTheWindowsUserData) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    malvek::testing::TempDir dir("warm-up-loader");
    const fs::path runtime = dir.path() / "fixed runtime";
    const fs::path dll = webview2::embedded_browser_dll(runtime);
    fs::create_directories(dll.parent_path());
    fs::copy_file(fs::path(MALVEK_STANDIN_WEBVIEW2_RUNTIME), dll, fs::copy_options::overwrite_existing);
    const fs::path record = dir.path() / "calls.txt";
    auto root = local_data_root();
    ASSERT_TRUE(root) << root.error().text;
    const std::string user_data =
        path_to_utf8(*root / path_from_utf8(malvek::identity::identifier) / L"webview").value();
    const std::string runtime_text = path_to_utf8(runtime).value();
    const std::string record_text = path_to_utf8(record).value();

    auto child =
        run_child("warm_up_through_the_loader", {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime_text},
                                                 {"MALVEK_STANDIN_WEBVIEW2_RECORD", record_text}});
    ASSERT_TRUE(child.exit) << "the child hangs; output: " << child.output;
    if (child.output.find("window: cannot create the window") != std::string::npos)
        GTEST_SKIP() << "no desktop to make windows on: " << child.output;
    EXPECT_EQ(child.exit->code, 0) << child.output;
    const std::string start = "runtime|1|1|" + user_data + "|ru-RU\n";
    EXPECT_EQ(child.output, "at warm-up: " + start + "window: window closed\nafter the window: " + start);
}

}  // namespace
