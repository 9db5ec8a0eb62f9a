#pragma once
// How start-up ends when it cannot go on: the message on standard error and in the log, and
// where nobody would read those (started from a menu, a shortcut or at login) a dialog.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace malvek {

// What went wrong, so that the dialog can say what to do about it.
enum class StartupStep { data_dir, launch, readiness, foreign_listener, server_exited, window, webview_runtime, tray };

struct StartupFailureDialog {
    std::string title;  // "МАЛВЕК"
    std::string text;   // a Russian sentence: what failed and what to do; then the message
};

// The dialog for a failure of `step` with `message` (the line written to standard error).
StartupFailureDialog startup_failure_dialog(StartupStep step, std::string_view message);

// The line start-up ends with: `message`, then ": " and `cause` when there is one.
std::string startup_failure_line(std::string_view message, std::string_view cause = {});

}  // namespace malvek
