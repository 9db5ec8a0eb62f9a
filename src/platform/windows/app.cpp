#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/app.hpp"
#include "base/error.hpp"
#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/app_loop.hpp"
#include "platform/windows/dpi.hpp"
#include "platform/windows/os_error.hpp"

namespace malvek::platform {
namespace {

constexpr UINT wm_run_tasks = WM_APP + 1;
constexpr const wchar_t* loop_class = L"MalvekShellLoop";

LRESULT CALLBACK loop_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* loop = reinterpret_cast<App::Loop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case wm_run_tasks:
        if (loop) loop->run_tasks();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;  // the session may end; the exit path runs when it does
    case WM_ENDSESSION:
        // Logoff or shutdown before the main window exists (while the server starts): the system
        // ends the process once this returns, so the exit path runs here.
        if (wparam && loop) loop->end_at_once(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// The arguments as Windows split them, program path first, in UTF-8.
std::vector<std::string> process_args() {
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) args.push_back(wide_to_utf8(argv[i]));
        LocalFree(argv);
    }
    return args;
}

}  // namespace

App::Loop::Loop(App& owner) : app(owner), thread_id(GetCurrentThreadId()) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = loop_window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = loop_class;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        failure = "cannot register the loop window class: " + win::win32_error_text(GetLastError());
        return;
    }
    // A top-level window that is never shown (a tool window: no taskbar button), not a
    // message-only one: only top-level windows are told that the session ends, and before the
    // server is ready this is the shell's only window.
    message_window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, loop_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                     nullptr, instance, nullptr);
    if (!message_window) {
        failure = "cannot create the loop window: " + win::win32_error_text(GetLastError());
        return;
    }
    SetWindowLongPtrW(message_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

App::Loop::~Loop() { close(); }

void App::Loop::close() {
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock: they may post
    std::lock_guard lock(mutex_);
    if (!message_window) return;
    SetWindowLongPtrW(message_window, GWLP_USERDATA, 0);
    DestroyWindow(message_window);
    message_window = nullptr;
    dropped.swap(tasks_);
}

bool App::Loop::enqueue(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!message_window) return ended;  // after the loop has ended a task is simply dropped
    // One message wakes the loop for every task queued until it runs them, so a burst of tasks
    // cannot fill the thread's message queue.
    const bool wake = tasks_.empty();
    tasks_.push_back(std::move(task));
    if (!wake || PostMessageW(message_window, wm_run_tasks, 0, 0)) return true;
    tasks_.pop_back();
    return false;
}

void App::Loop::wake() {
    std::lock_guard lock(mutex_);
    if (message_window) PostMessageW(message_window, wm_run_tasks, 0, 0);
}

std::optional<int> App::Loop::exit_requested() const {
    const int status = exit_request_.load();
    return status == INT_MIN ? std::nullopt : std::optional(status);
}

void App::Loop::note_exit_request(int status) {
    int none = INT_MIN;
    exit_request_.compare_exchange_strong(none, status);
    wake();  // a nested pump waits for messages, and the queue may hold work already
}

App::Loop::NestedPump::NestedPump(Loop& loop) : loop_(loop) { ++loop_.nested_pumps_; }

App::Loop::NestedPump::~NestedPump() {
    // The wakes that came meanwhile were taken by the pump: wake the loop for what waits.
    if (--loop_.nested_pumps_ == 0) {
        bool waiting = false;
        {
            std::lock_guard lock(loop_.mutex_);
            waiting = !loop_.tasks_.empty();
        }
        if (waiting) loop_.wake();
    }
}

void App::Loop::run_tasks() {
    // The set-up step's tasks wait until it has returned, and every task waits while a pump is
    // nested inside the loop (NestedPump).
    if (!setup_done || nested_pumps_ > 0) return;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void App::Loop::begin_exit(int status) {
    if (exiting) return;
    exiting = true;
    exit_status = status;
    if (on_event) on_event(app, RunEvent::exit_requested);
    PostQuitMessage(status);
}

void App::Loop::end_at_once(int status) {
    if (!exiting) {
        exiting = true;
        exit_status = status;
        if (on_event) on_event(app, RunEvent::exit_requested);
    }
    if (on_event) on_event(app, RunEvent::exit);
    destroy_windows();
    ended = true;
    close();
    std::fflush(nullptr);
    ExitProcess(UINT(exit_status));
}

void App::Loop::window_closed() {
    if (app.windows_.empty()) begin_exit(0);
}

void App::Loop::destroy_windows() {
    // Destroying a window removes it from the map, so take one at a time.
    while (!app.windows_.empty()) {
        auto it = app.windows_.begin();
        std::string label = it->first;
        HWND handle = nullptr;
        if (auto found = window_handles.find(label); found != window_handles.end()) handle = found->second;
        if (handle && IsWindow(handle)) DestroyWindow(handle);
        app.remove_window(label);
        window_handles.erase(label);
    }
}

App::App(std::vector<std::string> args) : args_(std::move(args)), loop_(std::make_unique<Loop>(*this)) {}

App::~App() = default;  // never runs: see run_app

void App::post(std::function<void()> task) { loop_->enqueue(std::move(task)); }

void App::request_exit(int status) {
    Loop* loop = loop_.get();
    // A loop that can no longer be reached cannot wind down; end the process the plain way.
    if (!loop->enqueue([loop, status] { loop->begin_exit(status); })) ExitProcess(UINT(status));
    loop->note_exit_request(status);
}

int run_app(AppSteps steps, std::function<void(App&, RunEvent)> on_event,
            std::function<void(const Error&)> on_failure) {
    make_process_dpi_aware();
    // WebView2 and the shell's own COM use need a single-threaded apartment on this thread.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The application is never destroyed: detached threads (the tray poller, the server's output
    // forwarders) may still hold it while the process winds down.
    App& app = *new App(process_args());
    App::Loop& loop = *app.loop_;
    if (!loop.failure.empty()) {
        if (on_failure) on_failure(Error{.text = "error while building the Malvek application: " + loop.failure});
        return 101;
    }
    loop.on_event = std::move(on_event);

    // The toolkit here is the system's own and is up with the loop's window: the steps follow
    // each other directly.
    if (steps.before_toolkit) steps.before_toolkit(app);
    if (steps.setup && !loop.exiting) steps.setup(app);
    loop.setup_done = true;
    if (loop.on_event) loop.on_event(app, RunEvent::ready);
    loop.run_tasks();

    MSG message;
    for (;;) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // A quit that did not come through request_exit still ends the shell the same way.
            if (!loop.exiting) {
                loop.exiting = true;
                loop.exit_status = int(message.wParam);
                if (loop.on_event) loop.on_event(app, RunEvent::exit_requested);
            }
            break;
        }
        if (got == -1) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    if (loop.on_event) loop.on_event(app, RunEvent::exit);
    loop.destroy_windows();
    loop.ended = true;
    loop.close();
    loop.webview_environment.reset();
    const int status = loop.exit_status;
    if (SUCCEEDED(com)) CoUninitialize();
    return status;
}

}  // namespace malvek::platform
