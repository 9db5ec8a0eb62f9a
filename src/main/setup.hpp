#pragma once
// The shell's set-up step, which brings the server and the user interface up in a fixed order,
// and the run-event handler, which stops the server on the way out.
#include "platform/app.hpp"

namespace malvek {

// Runs once on the main thread when the event loop is ready. Every failure is fatal (status 101).
void setup(platform::App& app);

// Stops the server on the exit event; does nothing on every other event and never vetoes an exit.
void on_run_event(platform::App& app, platform::RunEvent event);

}  // namespace malvek
