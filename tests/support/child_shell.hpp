#pragma once
// The test binary re-run as "the shell" (a registered child mode), with its standard output and
// standard error captured, for tests that need a shell process of their own: to read what it
// writes, or to kill it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace malvek::testing {

class ChildShell {
public:
    // Starts `TEST_BINARY --child <mode> <args...>` with `environment` set on top of this process's.
    ChildShell(const std::string& mode, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& environment = {});
    ~ChildShell();  // ends the child and whatever is left of its tree

    std::uint32_t pid() const { return process_->pid(); }
    // Reads standard output until it holds `marker`; false when the limit passed or it ended first.
    bool wait_for_output(const std::string& marker, std::chrono::milliseconds limit);
    // Reads both streams to their end, which comes when the child has exited.
    void read_to_end();
    // How the child ended; nothing when it still runs after `limit`.
    std::optional<platform::ServerExit> wait_for_exit(std::chrono::milliseconds limit);

    std::string output;
    std::string error;

private:
    std::unique_ptr<platform::ServerProcess> process_;
    std::unique_ptr<platform::PipeReader> output_pipe_;
    std::unique_ptr<platform::PipeReader> error_pipe_;
    bool ended_ = false;
};

// A child mode run to its end: what it wrote to standard output and how it ended (nothing when it
// still ran after `limit`).
struct ChildRun {
    std::string output;
    std::optional<platform::ServerExit> exit;
};
ChildRun run_child_to_end(const std::string& mode, std::chrono::milliseconds limit,
                          const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace malvek::testing
