// The Win32 application loop: set-up first, posted work after it, exit requests, run events, the
// process arguments; and a window whose webview cannot be made.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/window.hpp"
#include "support/windows_desktop.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "support/child_mode.hpp"

namespace {

using malvek::testing::desktop_available;
using malvek::testing::own_shell_window;

using malvek::platform::App;
using malvek::platform::RunEvent;
using malvek::platform::run_app;

// What happened, in order, from whichever thread.
class Journal {
public:
    // Locked so that a task run on the wrong thread still leaves a readable journal instead of a
    // data race.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so the caller can compare it or erase from it without
    // holding anything.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// A value outside the three gives "?", which then shows up as a mismatch in the expected journal.
std::string event_name(RunEvent event) {
    switch (event) {
    case RunEvent::ready: return "ready";
    case RunEvent::exit_requested: return "exit_requested";
    case RunEvent::exit: return "exit";
    }
    return "?";
}

// Dispatches whatever arrives for `duration`, as a set-up step does while a window is being made.
void pump_for(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        MSG message;
        // The null window takes thread messages as well as those of every window of this thread,
        // so a wake-up for posted work would be dispatched here too.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
}

// The set-up step pumps messages while a task and an exit request are already waiting. Neither may
// take effect until the step has returned and "ready" has been reported.
TEST(WindowsApp, PostedWorkAndExitWaitForTheSetupStepEvenWhileItPumpsMessages) {
    Journal journal;
    int status = run_app(
        [&](App& app) {
            journal.add("setup begins");
            // Joined before the pumping starts, so both requests are surely made by then and the
            // 100 ms give them a real chance to run too early.
            std::thread([&app, &journal] {
                app.post([&journal] { journal.add("posted task"); });
                app.request_exit(3);
            }).join();
            pump_for(std::chrono::milliseconds(100));
            journal.add("setup ends");
        },
        [&](App&, RunEvent event) { journal.add(event_name(event)); });

    EXPECT_EQ(status, 3);
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"setup begins", "setup ends", "ready", "posted task",
                                                           "exit_requested", "exit"}));
}

// The worker posts twenty tasks, then asks for exit twice. The status must be 7, from the first
// request, and tasks 0 to 19 must come in posting order before "exit_requested".
TEST(WindowsApp, WorkFromOtherThreadsRunsOnTheMainThreadInOrderAndTheFirstExitRequestWins) {
    const DWORD main_thread = GetCurrentThreadId();
    Journal journal;
    std::atomic<bool> all_on_main{true};
    // Declared outside the set-up step because that step returns while the thread still runs; it
    // is joined below, before the journal and the flag it refers to are read.
    std::thread worker;
    int status = run_app(
        [&](App& app) {
            worker = std::thread([&app, &journal, &all_on_main, main_thread] {
                Sleep(50);  // the loop is running by now
                for (int i = 0; i < 20; ++i) {
                    app.post([&journal, &all_on_main, main_thread, i] {
                        // Only a wrong thread writes the flag, so one stray task among the twenty
                        // is enough to fail the test.
                        if (GetCurrentThreadId() != main_thread) all_on_main = false;
                        journal.add("task " + std::to_string(i));
                    });
                }
                app.request_exit(7);
                app.request_exit(9);
                app.post([&journal] { journal.add("late task"); });
            });
        },
        [&](App&, RunEvent event) {
            // "ready" is left out so that the expected list holds just the tasks and the two exit
            // events.
            if (event != RunEvent::ready) journal.add(event_name(event));
        });
    worker.join();

    EXPECT_EQ(status, 7);
    EXPECT_TRUE(all_on_main);
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back("task " + std::to_string(i));
    expected.insert(expected.end(), {"exit_requested", "exit"});
    auto entries = journal.entries();
    // A task posted after the exit request may or may not run before the loop ends; nothing else
    // may come between or after.
    std::erase(entries, "late task");
    EXPECT_EQ(entries, expected);
}

// An exit asked for before the loop runs is kept, not lost: "ready" is still reported first, then
// the two exit events.
TEST(WindowsApp, RequestExitFromTheSetupStepItselfEndsTheLoopAfterReady) {
    Journal journal;
    int status = run_app([&](App& app) { app.request_exit(0); },
                         [&](App&, RunEvent event) { journal.add(event_name(event)); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"ready", "exit_requested", "exit"}));
}

// Child: runs the loop and writes the arguments it was given, one a line, to the file named last.
MALVEK_CHILD_MODE(write_app_args) {
    return run_app(
        [](App& app) {
            // Binary mode keeps each '\n' a single byte; text mode on Windows would write "\r\n"
            // and the parent's byte comparison would fail.
            std::ofstream out(malvek::platform::path_from_utf8(app.args().back()), std::ios::binary);
            for (const auto& arg : app.args()) out << arg << '\n';
            app.request_exit(0);
        },
        [](App&, RunEvent) {});
}

// Starts this test binary again as the child above, with a hand-quoted command line, and compares
// the file it writes with the expected arguments byte for byte.
TEST(WindowsApp, ArgumentsArriveAsUtf8WithTheProgramFirst) {
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    auto out = std::filesystem::temp_directory_path() / ("malvek-args-" + std::to_string(GetCurrentProcessId()));
    std::wstring out_arg = out.wstring();
    // The inner \" pairs reach the child as escaped quotes, so "a \"quoted\" word" arrives as one
    // argument with its quotes kept. The output path is quoted because the temporary folder may
    // contain spaces, and it stands last because the child looks for it there.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --child write_app_args --hidden "
                           L"\"\u041C\u0410\u041B\u0412\u0415\u041A \u2026\" \"a \\\"quoted\\\" word\" \"" +
                           out_arg + L"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer, not a
    // constant. With no application name given, the program is the first quoted part.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed query of the exit code cannot pass for success.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_EQ(code, 0u);

    std::ifstream in(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the removal, since Windows refuses to delete a file that this stream still
    // holds open.
    in.close();
    std::filesystem::remove(out);
    // The whole command line is expected, "--child" and the mode's name included. The Cyrillic
    // word and the ellipsis are spelled as UTF-8 bytes, so they do not depend on the converter:
    // U+041C is D0 9C and U+2026 is E2 80 A6.
    std::string expected = malvek::platform::wide_to_utf8(self) + "\n--child\nwrite_app_args\n--hidden\n"
                           "\xD0\x9C\xD0\x90\xD0\x9B\xD0\x92\xD0\x95\xD0\x9A \xE2\x80\xA6\n"
                           "a \"quoted\" word\n" +
                           malvek::platform::wide_to_utf8(out_arg) + "\n";
    EXPECT_EQ(text, expected);
}

// Either an installed runtime or a loader DLL beside the test binary counts. The error code
// overload makes a failed lookup count as absent instead of throwing.
bool webview2_runtime_present() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::error_code ec;
    return malvek::platform::webview2::find_installed_runtime().has_value() ||
           std::filesystem::exists(std::filesystem::path(self).parent_path() / L"WebView2Loader.dll", ec);
}

TEST(WindowsWindow, WithoutAWebViewRuntimeCreationFailsCleanlyAndTheLoopGoesOn) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    if (webview2_runtime_present()) GTEST_SKIP() << "a WebView2 runtime is installed here";
    Journal journal;
    std::string error;
    // This and the handle below start at the opposite of what is expected, so the checks fail if
    // the set-up step never gets as far as setting them.
    bool registered = true;
    HWND leftover = reinterpret_cast<HWND>(1);
    int status = run_app(
        [&](App& app) {
            malvek::platform::WindowOptions options;
            options.label = "main";
            options.title = "\xD0\x9C\xD0\x90\xD0\x9B\xD0\x92\xD0\x95\xD0\x9A";
            options.url = "http://127.0.0.1:9/";
            options.width = 1340;
            options.height = 900;
            options.allow_navigation = [](std::string_view) { return true; };
            auto window = malvek::platform::create_window(app, options);
            // An unexpected success adds an entry that the expected journal lacks, so it fails the
            // test there.
            if (window) journal.add("window created");
            else error = window.error().text;
            // Both are read inside the set-up step, right after the failure: neither the label nor
            // the frame may outlive the failed call, even for a while.
            registered = app.window("main") != nullptr;
            leftover = own_shell_window();
            // Posted before the exit request, so it must run first; its entry shows that the
            // failed window did not stop the loop.
            app.post([&journal] { journal.add("loop still runs"); });
            app.request_exit(5);
        },
        [&](App&, RunEvent event) { journal.add(event_name(event)); });

    // Wine without a display may refuse a top-level window even right after the probe succeeded.
    if (error.starts_with("cannot create the window")) GTEST_SKIP() << "no desktop to make windows on: " << error;
    EXPECT_EQ(status, 5);
    EXPECT_NE(error.find("WebView2"), std::string::npos) << error;
    EXPECT_FALSE(registered);
    EXPECT_EQ(leftover, nullptr) << "the frame of the failed window is still there";
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"ready", "loop still runs", "exit_requested", "exit"}));
}

}  // namespace
