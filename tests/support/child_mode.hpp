#pragma once
// Child modes of the test binaries: `TEST_BINARY --child NAME ARGS...` runs the registered
// function NAME instead of the tests. Register one with MALVEK_CHILD_MODE(name) { ... }.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace malvek::testing {

using ChildMain = int (*)(const std::vector<std::string>& args);

bool register_child_mode(const char* name, ChildMain main);
std::optional<int> run_child_mode_if_requested(int argc, char** argv);

}  // namespace malvek::testing

#define MALVEK_CHILD_MODE(name)                                                                   \
    static int malvek_child_##name(const std::vector<std::string>& args);                         \
    static const bool malvek_child_registered_##name =                                            \
        ::malvek::testing::register_child_mode(#name, &malvek_child_##name);                      \
    static int malvek_child_##name([[maybe_unused]] const std::vector<std::string>& args)
