// The test binaries' entry point. A test that needs a child process re-runs its own binary with
// a child mode (see child_mode.hpp) instead of depending on scripts.
#include <gtest/gtest.h>

#include "support/child_mode.hpp"

int main(int argc, char** argv) {
    if (auto status = malvek::testing::run_child_mode_if_requested(argc, argv)) return *status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
