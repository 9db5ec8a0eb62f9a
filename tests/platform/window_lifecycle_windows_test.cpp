// The main window's life with a stand-in WebView2 runtime that answers asynchronously through the
// thread's messages, as the real one does: creation, what the webview is told, resizing, hiding,
// failures, and closing the last window ending the shell.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/process.hpp"
#include "platform/std_stream.hpp"
#include "platform/window.hpp"
#include "support/windows_desktop.hpp"
#include "platform/windows/webview2_abi.hpp"
#include "platform/windows/webview_window.hpp"
#include "platform/windows/window_close.hpp"
#include "support/child_mode.hpp"
#include "support/child_shell.hpp"
#include "support/standin.hpp"
#include "support/standin_webview2.hpp"

namespace {

using malvek::testing::ChildRun;
using malvek::testing::desktop_available;
using malvek::testing::main_options;
using malvek::testing::own_shell_window;

using namespace malvek::platform;
using namespace malvek::platform::webview2;
using namespace malvek::testing::webview2;
using namespace std::chrono_literals;

// Wine without a display may refuse a top-level window even right after the probe succeeded.
#define skip_if_no_desktop(error)                                                              \
    if (std::optional<std::string>(error).value_or("").starts_with("cannot create the window")) \
    GTEST_SKIP() << "no desktop to make windows on: " << std::optional<std::string>(error).value_or("")

// The words are what the tests compare and what the child modes print, so a changed word here
// breaks the expected event lists and outputs below.
std::string event_name(RunEvent event) {
    switch (event) {
    case RunEvent::ready: return "ready";
    case RunEvent::exit_requested: return "exit_requested";
    case RunEvent::exit: return "exit";
    }
    // Reached when the value is none of the three named events; the "?" then shows up in a failed
    // comparison instead of the function running off its end.
    return "?";
}

// The rectangle starts zeroed, so a failed GetClientRect gives an empty one rather than stray
// values. Client coordinates start at 0,0, so right and bottom are the width and height.
RECT client_rect(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return rect;
}
// The Windows headers give RECT no equality. This one sits in the unnamed namespace, where
// argument lookup from inside gtest's EXPECT_EQ would not find it, so callers compare with ==
// themselves and hand the result to EXPECT_TRUE.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WindowLifecycle, AShownWindowLoadsItsAddressFollowsResizesAndClosingItEndsTheShell) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    std::vector<std::string> events;
    std::vector<std::string> asked;
    Window* created = nullptr;
    // Starts as true, the wrong answer, so the check below also fails if the exit event never
    // comes.
    bool registered_at_exit = true;
    // Carried out of the set-up step because GTEST_SKIP returns from the function it stands in:
    // inside the lambda it would leave only the lambda.
    std::optional<std::string> creation_error;

    int status = run_app(
        [&](App& app) {
            auto window = create_window_with(app, main_options(true, &asked), runtime.starter());
            if (!window) {
                creation_error = window.error().text;
                // Without this request the loop would go on with no window to close, and run_app
                // would not return to the skip check.
                return app.request_exit(1);
            }
            created = *window;
            EXPECT_EQ(app.window("main"), created);
            EXPECT_TRUE(created->visible());
            ASSERT_NE(runtime.parent, nullptr);
            wchar_t title[32] = {};
            GetWindowTextW(runtime.parent, title, 32);
            EXPECT_STREQ(title, L"\u041C\u0410\u041B\u0412\u0415\u041A");

            // After the loop is up: resize, let the page try to leave, then close the window.
            app.post([&] {
                // SWP_NOMOVE and SWP_NOZORDER make the null handle and the zero position count for
                // nothing. The size is the outer one, frame included. The call sends its size
                // messages before it returns, so the new bounds can be checked on the next line
                // without pumping.
                SetWindowPos(runtime.parent, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
                ASSERT_FALSE(runtime.controller.bounds.empty());
                EXPECT_TRUE(runtime.controller.bounds.back() == client_rect(runtime.parent));
                // The frame takes part of the 700 pixels, so a right edge of 700 would mean the
                // webview was given the outer size instead of the client area.
                EXPECT_LT(runtime.controller.bounds.back().right, 700);

                // The answer is dropped here; what counts is that the window's rule was asked,
                // which the list `asked` shows after the loop has ended.
                runtime.controller.webview.raise_navigation_starting(L"https://example.com/");

                // The close asks the page, which has nothing to keep: its navigation goes ahead.
                SendMessageW(runtime.parent, WM_CLOSE, 0, 0);
                let_navigation_reach_own_origin(runtime.controller.webview, win::closing_address());
            });
        },
        [&](App& app, RunEvent event) {
            events.push_back(event_name(event));
            // The window must already be out of the app's register when the exit event is raised,
            // so a handler of that event cannot get hold of a dying window.
            if (event == RunEvent::exit) registered_at_exit = app.window("main") != nullptr;
        });

    skip_if_no_desktop(creation_error);
    ASSERT_FALSE(creation_error) << *creation_error;
    // Zero comes from the close itself; a failed creation would have left 1.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested", "exit"}));
    EXPECT_FALSE(registered_at_exit);
    EXPECT_FALSE(IsWindow(runtime.parent));
    // Exactly one close: 0 would leave the controller open after its window is gone, 2 would close
    // it again after its end.
    EXPECT_EQ(runtime.controller.closes, 1);

    auto& webview = runtime.controller.webview;
    // Two navigations in this order: the first load, then the address the close uses to ask the
    // page. The refused example.com is not among them, since it was raised as the page's own and
    // not asked for by the shell.
    EXPECT_EQ(webview.navigations, (std::vector<std::wstring>{L"http://127.0.0.1:8123/", win::closing_address()}));
    EXPECT_TRUE(webview.handlers_before_first_navigation) << "the first load could bypass the window's rule";
    EXPECT_EQ(webview.settings.host_objects, std::optional<BOOL>(FALSE));
    EXPECT_EQ(webview.settings.web_messages, std::optional<BOOL>(FALSE));
    // An assertion rather than an expectation, because the lines below index both entries. They
    // also fix the order in which the filters are added.
    ASSERT_EQ(webview.filters.size(), 2u);
    EXPECT_EQ(webview.filters[0].first, L"https://malvek.app/*");
    EXPECT_EQ(webview.filters[0].second, web_resource_context_all);
    // The server's documents, to learn which page came from a form sent.
    EXPECT_EQ(webview.filters[1].first, L"http://127.0.0.1:8123/*");
    EXPECT_EQ(webview.filters[1].second, web_resource_context_document);
    // One entry: neither the window's own address nor the closing address shows up as a question
    // to the rule.
    EXPECT_EQ(asked, (std::vector<std::string>{"https://example.com/"}));
    // Only the end of the path is compared, so the test does not depend on where the user's data
    // folder lies.
    EXPECT_TRUE(runtime.user_data.ends_with(L"\\dev.malvek.desktop\\webview"));
}

TEST(WindowLifecycle, AHiddenWindowLoadsAllTheSameAndShowsOnRequest) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    // Both start as the opposite of what is expected, so a step that does not run fails the test.
    bool visible_at_creation = true, visible_after_show = false;
    std::optional<std::string> creation_error;
    int status = run_app(
        [&](App& app) {
            auto window = create_window_with(app, main_options(false), runtime.starter());
            if (!window) {
                creation_error = window.error().text;
                return app.request_exit(1);
            }
            // Asks both the Window object and the system, as the two could disagree; either one
            // saying visible fails the test.
            visible_at_creation = (*window)->visible() || IsWindowVisible(runtime.parent);
            app.post([&app] {
                Window* window = app.window("main");
                ASSERT_NE(window, nullptr);
                EXPECT_TRUE(window->show().has_value());
                app.request_exit(4);
            });
            // Queued behind the step that shows the window and requests the exit. It still has to
            // run, and before the window is destroyed, so work posted ahead of an exit request is
            // not dropped.
            app.post([&] { visible_after_show = IsWindowVisible(runtime.parent); });
        },
        [](App&, RunEvent) {});

    skip_if_no_desktop(creation_error);
    ASSERT_FALSE(creation_error) << *creation_error;
    EXPECT_EQ(status, 4);
    EXPECT_FALSE(visible_at_creation);
    EXPECT_TRUE(visible_after_show);
    // One load in all: it happened while the window was hidden, and showing the window did not
    // load the address again.
    EXPECT_EQ(runtime.controller.webview.navigations, (std::vector<std::wstring>{L"http://127.0.0.1:8123/"}));
    // The shell's exit takes the window and its webview down.
    EXPECT_FALSE(IsWindow(runtime.parent));
    EXPECT_EQ(runtime.controller.closes, 1);
}

// Breaks one stage of the creation per case, from starting the runtime to handing over the
// controller. Each must come back as an error, with the window destroyed and unregistered, and the
// app still running until the test itself asks it to exit.
TEST(WindowLifecycle, AFailedWebViewLeavesNoWindowAndDoesNotEndTheShell) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    struct Case {
        const char* what;
        std::function<void(FakeRuntime&)> break_it;
        // Part of the error text. For a refused stage it is the result code in hex: E_ACCESSDENIED
        // is 0x80070005 and E_FAIL is 0x80004005, so the message has to carry the runtime's own
        // code.
        const char* expected_text;
    };
    const Case cases[] = {
        {"no runtime", [](FakeRuntime& r) { r.start_error = "the WebView2 runtime is not installed"; },
         "the WebView2 runtime is not installed"},
        {"environment refused", [](FakeRuntime& r) { r.environment_result = E_ACCESSDENIED; }, "0x80070005"},
        {"no environment", [](FakeRuntime& r) { r.give_environment = false; }, "environment"},
        {"controller refused", [](FakeRuntime& r) { r.controller_result = E_FAIL; }, "0x80004005"},
        {"no controller", [](FakeRuntime& r) { r.give_controller = false; }, "webview"},
    };
    for (const auto& c : cases) {
        FakeRuntime runtime;
        c.break_it(runtime);
        std::string error;
        // True until the lookup has been made, so a set-up step that never ran cannot pass for an
        // unregistered window.
        bool registered = true;
        HWND leftover = nullptr;
        std::vector<std::string> events;
        int status = run_app(
            [&](App& app) {
                auto window = create_window_with(app, main_options(true), runtime.starter());
                if (!window) error = window.error().text;
                registered = app.window("main") != nullptr;
                // Looks for the native window as well, since it could outlive its entry in the
                // register.
                leftover = own_shell_window();
                app.request_exit(6);
            },
            [&](App&, RunEvent event) { events.push_back(event_name(event)); });

        skip_if_no_desktop(error);
        // The 6 comes from the explicit request after the failure; any other status would mean the
        // destroyed window had ended the shell by itself.
        EXPECT_EQ(status, 6) << c.what;
        EXPECT_NE(error.find(c.expected_text), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(registered) << c.what;
        EXPECT_EQ(leftover, nullptr) << c.what;
        EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested", "exit"})) << c.what;
        // No case gets as far as a usable controller, so there is none to close.
        EXPECT_EQ(runtime.controller.closes, 0) << c.what;
    }
}

// Keeps this thread's messages flowing for `span`, as the set-up step's caller would not.
void pump_messages_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        // Returns on any message or after 20 ms, so the deadline is looked at even when nothing
        // arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // PeekMessageW has taken WM_QUIT off the queue. It is posted again with the same code
            // so that the loop further out still sees it, and pumping stops at once; swallowed
            // here, the quit would be lost.
            if (message.message == WM_QUIT) return PostQuitMessage(int(message.wParam));
            DispatchMessageW(&message);
        }
    }
}

// Call this before create_window_with, which does not return until the webview is made or given
// up. The window is looked up when the delay is over because it does not exist yet at the call; if
// there is none by then, nothing is sent.
void close_own_window_later(std::chrono::milliseconds delay) {
    run_later(
        [] {
            if (HWND window = own_shell_window()) PostMessageW(window, WM_CLOSE, 0, 0);
        },
        delay);
}

// A WM_CLOSE from outside (a taskkill without /F, an installer, a logoff) reaching the hidden
// window while the runtime is still making the environment or the controller: creation gives up
// at once, and the runtime's late answers find nothing of the window.
TEST(WindowLifecycle, ClosingTheWindowWhileTheWebViewIsBeingMadeFailsCreationAtOnce) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    struct Case {
        const char* what;
        // One of the two is long in each case, which picks the stage that the close at 300 ms
        // falls into.
        std::chrono::milliseconds environment_delay, controller_delay;
        int controller_requests;
    };
    // With the environment taking 1500 ms, the close comes before any controller is asked for,
    // hence 0 requests. With the environment there after 1 ms, the controller is already asked for
    // and pending at 300 ms, hence 1.
    const Case cases[] = {
        {"while the environment is made", 1500ms, 1ms, 0},
        {"while the controller is made", 1ms, 1500ms, 1},
    };
    for (const auto& c : cases) {
        FakeRuntime runtime;
        runtime.environment_delay = c.environment_delay;
        runtime.controller_delay = c.controller_delay;
        std::optional<std::string> error;
        // Starts at the largest duration, so the time limit below fails if creation was never
        // timed.
        auto took = std::chrono::steady_clock::duration::max();
        bool registered = true;
        HWND leftover = nullptr;
        std::vector<std::string> events;
        int status = run_app(
            [&](App& app) {
                close_own_window_later(300ms);
                const auto started = std::chrono::steady_clock::now();
                auto window = create_window_with(app, main_options(false), runtime.starter());
                took = std::chrono::steady_clock::now() - started;
                if (!window) error = window.error().text;
                registered = app.window("main") != nullptr;
                leftover = own_shell_window();
                // Creation gives up at about 300 ms, and 1700 ms more reaches about 2000 ms, past
                // the answer due at about 1500 ms. A shorter span could end the test before the
                // late answer had a chance to do harm.
                pump_messages_for(1700ms);  // the runtime's late answer arrives meanwhile
                app.request_exit(7);
            },
            [&](App&, RunEvent event) { events.push_back(event_name(event)); });

        skip_if_no_desktop(error);
        EXPECT_EQ(status, 7) << c.what;
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(*error, "window closed") << c.what;
        // The limit lies between the close at 300 ms and the runtime's answer at 1500 ms, so it
        // tells giving up at once from waiting, with room for a slow machine.
        EXPECT_LT(took, 1200ms) << c.what << ": creation waited for the runtime";
        EXPECT_FALSE(registered) << c.what;
        EXPECT_EQ(leftover, nullptr) << c.what;
        // In the first case the late environment must not lead to a controller being requested for
        // a window that is gone.
        EXPECT_EQ(runtime.controller_requests, c.controller_requests) << c.what;
        EXPECT_EQ(runtime.controller.closes, 0) << c.what << ": a late controller was touched";
        // Creation tells the controller whether it can be seen, so an empty list shows that the
        // late one was not set up.
        EXPECT_TRUE(runtime.controller.visibility.empty()) << c.what;
        EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested", "exit"})) << c.what;
    }
}

// This test binary run in child mode `mode`: all it wrote to standard output, and its exit.
ChildRun run_child_shell(const std::string& mode) { return malvek::testing::run_child_to_end(mode, 10s); }

// The shell asked to quit while the webview is being made: a normal exit, not a failed window.
MALVEK_CHILD_MODE(quit_while_the_webview_is_made) {
    FakeRuntime runtime;
    // Long enough for the quit at 300 ms to arrive while creation is still waiting for the
    // environment.
    runtime.environment_delay = 1500ms;
    return run_app(
        [&](App& app) {
            run_later([] { PostQuitMessage(0); }, 300ms);
            auto window = create_window_with(app, main_options(false), runtime.starter());
            // Either line in the output means that creation returned to the set-up step after the
            // quit. The test expects neither.
            write_standard_stream(StandardStream::output,
                                            window ? "created\n" : "failed: " + window.error().text + "\n");
            // The 9 sets this path apart from the expected code 0.
            app.request_exit(9);
        },
        [](App&, RunEvent event) {
            write_standard_stream(StandardStream::output, event_name(event) + "\n");
        });
}

// Runs the shell as a child process, because its exit path does not come back to the set-up step;
// the parent judges it by its output and exit code.
TEST(WindowLifecycle, AnExitRequestWhileTheWebViewIsBeingMadeIsANormalExit) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    auto child = run_child_shell("quit_while_the_webview_is_made");
    ASSERT_TRUE(child.exit) << "the child still runs; output: " << child.output;
    EXPECT_EQ(child.exit->code, 0) << child.output;
    // "ready" is missing as well: the quit comes during set-up, before the loop has announced
    // itself.
    EXPECT_EQ(child.output, "exit_requested\nexit\n") << "the set-up step must not go on after the exit";
}

// Tells `window` that the session ends, as the system does at a logoff; the exit path must end
// the process before the last line is written.
void end_the_session(HWND window) {
    // The window belongs to this thread, so SendMessageW runs its procedure directly and returns
    // its answer. A nonzero answer agrees to the session's end.
    if (SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF))
        write_standard_stream(StandardStream::output, "may end\n");
    // TRUE says that the session really ends. The system may end the process as soon as this
    // message has been answered, so the exit path has to finish inside the handler and not in work
    // posted for later.
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    write_standard_stream(StandardStream::output, "went on after the session ended\n");
}

// The session ending (logoff, shutdown) with the window up: the exit path runs before the system
// ends the process.
MALVEK_CHILD_MODE(session_ends_with_the_window_up) {
    FakeRuntime runtime;
    return run_app(
        [&](App& app) {
            auto window = create_window_with(app, main_options(true), runtime.starter());
            // A window that cannot be made shows up in the parent as exit code 8 with no "may end"
            // line.
            if (!window) return app.request_exit(8);
            app.post([&runtime] {
                end_the_session(runtime.parent);  // the window the webview was made for
            });
        },
        [](App&, RunEvent event) {
            write_standard_stream(StandardStream::output, event_name(event) + "\n");
        });
}

TEST(WindowLifecycle, TheSessionEndingRunsTheExitPath) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    auto child = run_child_shell("session_ends_with_the_window_up");
    ASSERT_TRUE(child.exit) << "the child still runs; output: " << child.output;
    EXPECT_EQ(child.exit->code, 0) << child.output;
    // "may end" comes before the exit events: agreeing to the question must not start the exit,
    // since the system can still call the session's end off.
    EXPECT_EQ(child.output, "ready\nmay end\nexit_requested\nexit\n");
}

// The session ending before any window is made (the shell still waits for its server): the
// loop's own window hears it, and the exit path runs before the system ends the process.
MALVEK_CHILD_MODE(session_ends_before_any_window) {
    return run_app(
        [](App& app) {
            app.post([] {
                // The session's end goes to every top-level window; here only the loop's exists.
                struct Found {
                    // Filled in through the LPARAM, because a lambda passed as a Windows callback
                    // cannot capture anything.
                    HWND window = nullptr;
                } found;
                EnumThreadWindows(
                    GetCurrentThreadId(),
                    [](HWND window, LPARAM data) -> BOOL {
                        wchar_t name[64] = {};
                        GetClassNameW(window, name, 64);
                        // The thread may own other top-level windows, made by the system for its
                        // own use, so the class name decides. TRUE goes on to the next window, and
                        // FALSE below stops at the match.
                        if (std::wstring_view(name) != L"MalvekShellLoop") return TRUE;
                        reinterpret_cast<Found*>(data)->window = window;
                        return FALSE;
                    },
                    reinterpret_cast<LPARAM>(&found));
                // Said in the output, so that a missing window can be told from one that ignores
                // the messages.
                if (!found.window) {
                    write_standard_stream(StandardStream::output, "no top-level window hears the session end\n");
                    return;
                }
                end_the_session(found.window);
            });
        },
        [](App& app, RunEvent event) {
            write_standard_stream(StandardStream::output, event_name(event) + "\n");
            // Without the session's end, the loop ends here rather than hanging the test.
            if (event == RunEvent::ready) app.post([&app] { app.post([&app] { app.request_exit(5); }); });
        });
}

// Has no desktop check, unlike the tests around it, since the child never creates a shell window.
TEST(WindowLifecycle, TheSessionEndingBeforeAnyWindowRunsTheExitPath) {
    auto child = run_child_shell("session_ends_before_any_window");
    ASSERT_TRUE(child.exit) << "the child still runs; output: " << child.output;
    // A 5 here would mean that the session's end did not stop the process and the fallback request
    // ended the loop.
    EXPECT_EQ(child.exit->code, 0) << child.output;
    EXPECT_EQ(child.output, "ready\nmay end\nexit_requested\nexit\n");
}

// A webview nobody can see stops rendering: hidden at creation, minimised, or hidden again.
TEST(WindowLifecycle, TheWebViewIsUnseenWhileTheWindowIsHiddenOrMinimised) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    std::optional<std::string> creation_error;
    // Each step keeps its name and a copy of everything the webview had been told up to then.
    std::vector<std::pair<std::string, std::vector<BOOL>>> steps;
    auto& told = runtime.controller.visibility;
    int status = run_app(
        [&](App& app) {
            auto window = create_window_with(app, main_options(false), runtime.starter());
            if (!window) {
                creation_error = window.error().text;
                return app.request_exit(1);
            }
            steps.emplace_back("created hidden", told);
            app.post([&app, &steps, &told, &runtime] {
                HWND hwnd = runtime.parent;
                (void)app.window("main")->show();
                steps.emplace_back("shown", told);
                // ShowWindow sends its messages before returning, so the list is already up to
                // date on the next line.
                ShowWindow(hwnd, SW_MINIMIZE);
                steps.emplace_back("minimised", told);
                (void)app.window("main")->show();
                steps.emplace_back("restored", told);
                // Hidden through the system and not through the Window object, so the webview has
                // to follow the window's messages; code that told it only from the object's own
                // methods would miss this.
                ShowWindow(hwnd, SW_HIDE);
                steps.emplace_back("hidden", told);
                app.request_exit(3);
            });
        },
        [](App&, RunEvent) {});

    skip_if_no_desktop(creation_error);
    ASSERT_FALSE(creation_error) << *creation_error;
    EXPECT_EQ(status, 3);
    const std::vector<std::pair<std::string, std::vector<BOOL>>> expected{
        {"created hidden", {FALSE}},
        {"shown", {FALSE, TRUE}},
        {"minimised", {FALSE, TRUE, FALSE}},
        {"restored", {FALSE, TRUE, FALSE, TRUE}},
        {"hidden", {FALSE, TRUE, FALSE, TRUE, FALSE}},
    };
    // Since the lists grow step by step, this also catches repeats: telling the webview TRUE twice
    // on showing would give {FALSE, TRUE, TRUE} at "shown" and fail.
    EXPECT_EQ(steps, expected);
}

}  // namespace
