#include "support/child_shell.hpp"

#include <array>
#include <future>
#include <thread>

#include "support/standin.hpp"
#include "sidecar/server_stop.hpp"

namespace malvek::testing {

namespace {

std::string drain(platform::PipeReader& pipe) {
    std::string text;
    std::array<char, 4096> buffer;
    for (;;) {
        auto got = pipe.read(buffer);
        if (!got || *got == 0) return text;
        text.append(buffer.data(), *got);
    }
}

}  // namespace

ChildShell::ChildShell(const std::string& mode, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
    platform::ServerCommand command;
    command.program = test_binary_path();
    command.args = {"--child", mode};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.working_dir = std::filesystem::current_path();
    command.environment = environment;
#ifdef _WIN32
    // Windows does not nest this shell's job in an outer one everywhere (Wine): the child's own
    // job must be the one that counts.
    auto fault = platform::JobFault::create;
#else
    auto fault = platform::JobFault::none;
#endif
    auto launched = platform::launch_server(command, fault);
    if (!launched) throw std::runtime_error("cannot start the child shell: " + launched.error().text);
    process_ = std::move(launched->process);
    output_pipe_ = std::make_unique<platform::PipeReader>(std::move(launched->output));
    error_pipe_ = std::make_unique<platform::PipeReader>(std::move(launched->error));
}

ChildShell::~ChildShell() {
    (void)malvek::end_server_tree(*process_);
}

bool ChildShell::wait_for_output(const std::string& marker, std::chrono::milliseconds limit) {
    // The read runs on a thread of its own so that the limit holds even when nothing comes.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (output.find(marker) == std::string::npos) {
        auto chunk = std::async(std::launch::async, [this] {
            std::array<char, 4096> buffer;
            auto got = output_pipe_->read(buffer);
            return got && *got ? std::string(buffer.data(), *got) : std::string();
        });
        if (chunk.wait_until(deadline) != std::future_status::ready) {
            // Leave the reader behind: it ends with the pipe when the child is killed.
            kill_process(pid());
            chunk.wait();
            return false;
        }
        std::string text = chunk.get();
        if (text.empty()) return false;
        output += text;
    }
    return true;
}

std::optional<platform::ServerExit> ChildShell::wait_for_exit(std::chrono::milliseconds limit) {
    return process_->wait_for_exit(limit);
}

ChildRun run_child_to_end(const std::string& mode, std::chrono::milliseconds limit,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
    ChildShell child(mode, {}, environment);
    child.read_to_end();
    return {.output = std::move(child.output), .exit = child.wait_for_exit(limit)};
}

void ChildShell::read_to_end() {
    auto err = std::async(std::launch::async, [this] { return drain(*error_pipe_); });
    output += drain(*output_pipe_);
    error += err.get();
}

}  // namespace malvek::testing
