#pragma once
// The application: its event loop on the main thread, run events, exit requests, application
// state looked up by type, and windows looked up by label.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/error.hpp"

namespace malvek::platform {

class Window;

enum class RunEvent {
    ready,           // the loop is up; delivered after the set-up step has returned
    exit_requested,  // the last window closed or request_exit was called; never vetoed
    exit,            // the loop has ended; the process ends with the requested status after it
};

class App {
public:
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Application state by type. Written by the set-up step before any other thread reads it.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        state_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> state() const {
        auto it = state_.find(std::type_index(typeid(T)));
        return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // Windows by label; the window registers itself when created and leaves when destroyed.
    Window* window(std::string_view label) const {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    void add_window(std::string label, Window* window) { windows_[std::move(label)] = window; }
    void remove_window(std::string_view label) {
        if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
    }

    // The process arguments as UTF-8, the program path first.
    const std::vector<std::string>& args() const { return args_; }

    // Runs `task` on the main thread, soon; callable from any thread. Returns at once.
    void post(std::function<void()> task);

    // Asks the event loop to end; the process then exits with `status`. Main thread or any.
    void request_exit(int status);

    struct Loop;  // the platform's event loop

    // The exit path when the loop can no longer run (the display went away): the exit events
    // without the windows, whose display is gone. The process ends right after.
    void end_without_display();

private:
    friend int run_app(struct AppSteps, std::function<void(App&, RunEvent)>, std::function<void(const Error&)>);
    explicit App(std::vector<std::string> args);
    ~App();

    std::vector<std::string> args_;
    std::map<std::type_index, std::shared_ptr<void>> state_;
    std::map<std::string, Window*, std::less<>> windows_;
    std::unique_ptr<Loop> loop_;
};

// The application's own steps, both on the main thread before the loop dispatches anything.
struct AppSteps {
    // Runs before the toolkit starts, so that what it begins (the server) proceeds while the
    // toolkit initialises. It may post tasks and request an exit, but not create windows or
    // tray icons. After an exit request here, the toolkit is never started.
    std::function<void(App&)> before_toolkit;
    // Runs once the toolkit is up and the loop is ready.
    std::function<void(App&)> setup;
};

// Runs the application: its steps, then the loop, delivering run events to `on_event` on the
// main thread. Returns the exit status after the exit event has been handled and the windows and
// tray icon are gone.
// When the toolkit cannot start, the exit events are delivered (so that what `before_toolkit`
// began is ended first), `on_failure` is told why, `setup` never runs and the status is 101.
int run_app(AppSteps steps, std::function<void(App&, RunEvent)> on_event,
            std::function<void(const Error&)> on_failure = nullptr);

// The same with a set-up step only.
inline int run_app(std::function<void(App&)> setup, std::function<void(App&, RunEvent)> on_event,
                   std::function<void(const Error&)> on_failure = nullptr) {
    return run_app(AppSteps{.before_toolkit = nullptr, .setup = std::move(setup)}, std::move(on_event),
                   std::move(on_failure));
}

}  // namespace malvek::platform
