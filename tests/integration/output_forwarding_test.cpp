// The server's output reaching the shell's own streams, one prefixed line at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "main/readiness.hpp"
#include "platform/text.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "support/child_mode.hpp"
#include "support/child_shell.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;

// "The shell": launches the server, waits for it, stops it and gives the forwarders a moment to
// copy what the closed pipes still held.
MALVEK_CHILD_MODE(shell_forwarding) {
    auto layout = testing::make_layout(platform::path_from_utf8(args.at(0)));
    auto controller = SidecarController::spawn(layout.interpreter, layout.app_dir, layout.data_dir, layout.port_file,
                                               "0.2.1", std::nullopt);
    bool ready = wait_until_ready(layout.port_file, 10s).has_value();
    controller->stop();
    std::this_thread::sleep_for(500ms);
    return ready ? 0 : 1;
}

struct Forwarded {
    std::string out, err;
};

Forwarded forward(const std::string& server_stdout, const std::string& server_stderr) {
    testing::TempDir dir("forwarding");
    testing::ChildShell shell("shell_forwarding", {*platform::path_to_utf8(dir.path())},
                              {{"MALVEK_STANDIN_STDOUT", server_stdout}, {"MALVEK_STANDIN_STDERR", server_stderr}});
    shell.read_to_end();
    return {shell.output, shell.error};
}

TEST(OutputForwarding, EachLineGoesToTheStreamOfItsKindWithThePrefix) {
    // The stand-in decodes \r, \n and \xHH in these texts.
    auto got = forward(R"(first\nsecond\r\nКириллица\n)", R"(abc\r\n\nthe end)");
    EXPECT_EQ(got.out, "[malvek-server] first\n[malvek-server] second\n[malvek-server] Кириллица\n");
    // An empty line is a line; the last one counts without its line end.
    EXPECT_EQ(got.err, "[malvek-server] abc\n[malvek-server] \n[malvek-server] the end\n");
}

TEST(OutputForwarding, ALineThatIsNotUtf8EndsOnlyThatStream) {
    auto got = forward(R"(before\nbad \xff byte\nafter\n)", R"(still here\n)");
    EXPECT_EQ(got.out, "[malvek-server] before\n");
    EXPECT_EQ(got.err, "[malvek-server] still here\n");
}

TEST(OutputForwarding, LinesLongerThanTheBufferArriveWhole) {
    std::string long_line(20000, 'x');
    auto got = forward(long_line + R"(\nshort\n)", "");
    EXPECT_EQ(got.out, "[malvek-server] " + long_line + "\n[malvek-server] short\n");
}

}  // namespace
}  // namespace malvek
