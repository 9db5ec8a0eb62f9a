#pragma once
// The shell's set-up step, which brings the server and then the user interface up in a fixed
// order, and the run-event handler, which stops the server on the way out.
#include "platform/app.hpp"

namespace malvek {

// Runs once on the main thread when the event loop is ready: launches the server and returns;
// once the server answers, the window, the tray and the poller follow on the main thread, and
// the loop serves signals and exit requests meanwhile. Every failure is fatal (status 101).
void setup(platform::App& app);

// Stops the server on the exit event; does nothing on every other event and never vetoes an exit.
void on_run_event(platform::App& app, platform::RunEvent event);

}  // namespace malvek
