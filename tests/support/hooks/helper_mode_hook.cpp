// The test binaries stand in for the shell, so the controller re-runs them as its helper (the
// server supervisor on Linux). That must happen before the test framework sees the arguments.
#ifndef _WIN32
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"

__attribute__((constructor)) static void run_helper_mode_before_tests(int argc, char** argv, char**) {
    auto status = malvek::platform::run_helper_mode_if_requested(argc, argv);
    if (!status) return;
    _exit(*status);
}

// The shell's executable links libraries that start threads before main, so its helper never runs
// alone in its process; the stand-in for it must not either.
__attribute__((constructor(101))) static void start_a_library_thread(int argc, char** argv, char**) {
    if (argc < 2 || argv[1][0] != '\x1b') return;
    std::thread([] {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
}
#endif
