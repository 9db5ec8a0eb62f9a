// The test binaries stand in for the shell, so the controller re-runs them as its helper (the
// server supervisor on Linux). That must happen before the test framework sees the arguments.
#ifndef _WIN32
#include <unistd.h>

#include "platform/process.hpp"

__attribute__((constructor)) static void run_helper_mode_before_tests(int argc, char** argv, char**) {
    if (auto status = malvek::platform::run_helper_mode_if_requested(argc, argv)) _exit(*status);
}
#endif
