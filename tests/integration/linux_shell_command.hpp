#pragma once
#ifndef _WIN32
// Runs a shell command (in this process's environment, so inside a desktop session when one is
// up) and returns what it printed on standard output.
#include <cstdio>
#include <string>

namespace malvek::testing {

inline std::string capture(const std::string& command, int* status = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int rc = ::pclose(pipe);
    if (status) *status = rc;
    return out;
}

}  // namespace malvek::testing
#endif
