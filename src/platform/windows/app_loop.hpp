#pragma once
// The Win32 event loop behind App: a message-only window on the main thread receives the tasks
// that other threads post and the exit requests.
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/app.hpp"

namespace malvek::platform {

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
    // Main thread: runs the queued tasks, unless the set-up step is still running.
    void run_tasks();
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

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace malvek::platform
