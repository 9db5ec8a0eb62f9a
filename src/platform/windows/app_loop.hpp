#pragma once
// The Win32 event loop behind App: a message-only window on the main thread receives the tasks
// that other threads post and the exit requests.
#include <windows.h>

#include <atomic>
#include <climits>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app.hpp"

namespace malvek::platform {

class TrayIcon;

namespace win {
class WebViewEnvironment;
}

struct App::Loop {
    explicit Loop(App& app);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    static Loop& of(App& app) { return *app.loop_; }

    // Queues `task` for the main thread; false when the loop can no longer be reached.
    bool enqueue(std::function<void()> task);
    // Main thread: runs the queued tasks, unless the set-up step is still running or a pump of
    // this layer is nested inside the loop.
    void run_tasks();
    // Any thread: the status of the first exit request, once one was made.
    std::optional<int> exit_requested() const;
    // Any thread: notes the first exit request and wakes the loop, also a nested pump.
    void note_exit_request(int status);
    // Main thread: reports exit_requested once and ends the loop with `status`.
    void begin_exit(int status);
    // Main thread: a window has left the app; the last one leaving ends the shell.
    void window_closed();
    // Main thread, where the loop cannot go on: an exit request that arrived while a window's
    // webview was being made, or the session ending. Ends the shell now, as a normal exit: the
    // run events are delivered, the windows go, and the process ends with `status`.
    [[noreturn]] void end_at_once(int status);
    // Main thread: destroys every window still registered with the app.
    void destroy_windows();
    // Main thread: after the loop has ended; later tasks are dropped.
    void close();

    App& app;
    HWND message_window = nullptr;
    std::string failure;  // why the loop could not be set up; empty when it was
    DWORD thread_id = 0;
    bool setup_done = false;
    bool exiting = false;
    bool ended = false;
    int exit_status = 0;
    std::function<void(App&, RunEvent)> on_event;
    // The native handle of each window registered with the app, by label.
    std::map<std::string, HWND, std::less<>> window_handles;
    // The WebView2 environment, once started: while the server starts or with the first window.
    // Let go of when the loop has ended, before COM is.
    std::shared_ptr<win::WebViewEnvironment> webview_environment;
    // The tray icon, once made: its balloon tells of the page's finished downloads.
    std::weak_ptr<TrayIcon> tray_icon;

    // The one rule for every message pump of the Windows layer that runs inside the loop (the
    // webview being made): while it runs, posted work waits for the loop. Start-up work that ran
    // inside such a pump would start again what is still under way (the readiness look making a
    // second window while the first one's webview is made). Only an exit request ends the pump
    // early (exit_requested). The system's own modal loops (a menu, a message box) are not such
    // pumps: posted work runs in them as in the loop, and the exit's WM_QUIT ends them.
    class NestedPump {
    public:
        explicit NestedPump(Loop& loop);
        ~NestedPump();
        NestedPump(const NestedPump&) = delete;
        NestedPump& operator=(const NestedPump&) = delete;

    private:
        Loop& loop_;
    };

private:
    void wake();

    int nested_pumps_ = 0;
    std::atomic<int> exit_request_{INT_MIN};  // INT_MIN: none yet
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace malvek::platform
