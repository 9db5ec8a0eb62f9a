/*
 * Looks for the flag at any position, by exact comparison of whole arguments.
 */
#include "main/launch_args.hpp"

#include <algorithm>

namespace malvek {

bool hidden_requested(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

}  // namespace malvek
