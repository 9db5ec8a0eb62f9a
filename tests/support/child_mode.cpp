/*
 * Keeps a table from mode names to functions and, when the command line asks for a mode, runs its
 * function and returns the status.
 */
#include "support/child_mode.hpp"

#include <map>
#include <string_view>

namespace malvek::testing {

// Made at first use, so registrations during static initialisation find it ready.
static std::map<std::string, ChildMain>& modes() {
    static std::map<std::string, ChildMain> m;
    return m;
}

bool register_child_mode(const char* name, ChildMain main) {
    modes()[name] = main;
    return true;
}

std::optional<int> run_child_mode_if_requested(int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[1]) != "--child") return std::nullopt;
    auto it = modes().find(argv[2]);
    if (it == modes().end()) return 127;
    return it->second(std::vector<std::string>(argv + 3, argv + argc));
}

}  // namespace malvek::testing
