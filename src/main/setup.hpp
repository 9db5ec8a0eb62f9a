#pragma once
// The shell's start-up, which brings the server and then the user interface up in a fixed order,
// and the run-event handler, which stops the server on the way out.
#include "platform/app.hpp"

namespace malvek {

// Runs first, before the toolkit starts: the data directory, the one-shell-per-user claim, the
// log (only once the claim is held) and the server's launch, so that the server starts while the
// toolkit initialises.
void launch_server(platform::App& app);

// Runs once the toolkit is up and the loop is ready: prepares the web engine and waits for the
// server from the loop; once it answers, the window, the tray and the poller follow on the main
// thread, and the loop serves signals and exit requests meanwhile. Every failure is fatal
// (status 101).
void setup(platform::App& app);

// The two steps in order, as the application runs them.
inline platform::AppSteps startup_steps() { return {.before_toolkit = launch_server, .setup = setup}; }

// Stops the server on the exit event; does nothing on every other event and never vetoes an exit.
void on_run_event(platform::App& app, platform::RunEvent event);

}  // namespace malvek
