// Entry point of the shell.
#include "main/setup.hpp"
#include "platform/app.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    // The same executable also serves as the helper that supervises the server's process tree.
    if (auto status = malvek::platform::run_helper_mode_if_requested(argc, argv)) return *status;
    return malvek::platform::run_app(malvek::setup, malvek::on_run_event);
}
