// The server's output reaching the shell's own streams, one prefixed line at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "main/readiness.hpp"
#include "platform/log_file.hpp"
#include "platform/text.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "support/child_mode.hpp"
#include "support/child_shell.hpp"
#include "support/standin.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace malvek {
namespace {

using namespace std::chrono_literals;

// "The shell": launches the server, waits for it, stops it and gives the forwarders a moment to
// copy what the closed pipes still held. With a second argument "log", the log file too.
MALVEK_CHILD_MODE(shell_forwarding) {
    auto root = platform::path_from_utf8(args.at(0));
    if (args.size() > 1 && args[1] == "log" && !platform::start_log_file(root / "logs")) return 2;
    auto layout = testing::make_layout(root);
    auto controller = SidecarController::spawn(ServerPaths{layout.interpreter, layout.app_dir, layout.data_dir, layout.port_file}, "0.2.1", std::nullopt).value();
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

TEST(OutputForwarding, ALineThatIsNotUtf8IsMendedAndForwardingGoesOn) {
    // One U+FFFD per ill-formed sequence: a stray byte, a truncated four-byte form (one), a
    // surrogate (three) and a Latin-1 line.
    auto got = forward(R"(before\nbad \xff byte\ncut \xf0\x9f\x98 short\nsur\xed\xa0\x80\ncaf\xe9\nafter\n)",
                       R"(Latin-1 \xe9\nstill here\n)");
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(got.out, "[malvek-server] before\n"
                       "[malvek-server] bad " + r + " byte\n"
                       "[malvek-server] cut " + r + " short\n"
                       "[malvek-server] sur" + r + r + r + "\n"
                       "[malvek-server] caf" + r + "\n"
                       "[malvek-server] after\n");
    EXPECT_EQ(got.err, "[malvek-server] Latin-1 " + r + "\n[malvek-server] still here\n");
}

TEST(OutputForwarding, LinesLongerThanTheBufferArriveWhole) {
    std::string long_line(20000, 'x');
    auto got = forward(long_line + R"(\nshort\n)", "");
    EXPECT_EQ(got.out, "[malvek-server] " + long_line + "\n[malvek-server] short\n");
}

TEST(OutputForwarding, ALineLongerThan64KiBIsCutWithAMarkAndTheNextLineFollows) {
    testing::TempDir dir("long line");
    testing::ChildShell shell("shell_forwarding", {*platform::path_to_utf8(dir.path()), "log"},
                              {{"MALVEK_STANDIN_LONG_LINE", "300000"}, {"MALVEK_STANDIN_STDOUT", R"(short\n)"}});
    shell.read_to_end();
    const std::string cut = "[malvek-server] " + std::string(64 * 1024, 'l') + " …[обрезано " +
                            std::to_string(300000 - 64 * 1024) + " байт]\n";
    EXPECT_EQ(shell.output, cut + "[malvek-server] short\n");
    auto log = testing::read_text(dir.path() / "logs" / "malvek.log").value_or("");
    EXPECT_NE(log.find(" " + cut), std::string::npos);
    EXPECT_EQ(log.find(std::string(64 * 1024 + 1, 'l')), std::string::npos);
}

TEST(OutputForwarding, BothStreamsAreDrainedAtOnceSoAChattyServerStillGetsReady) {
    testing::TempDir dir("flood");
    // 500 KB on each stream before the port file: far more than a pipe holds.
    testing::ChildShell shell("shell_forwarding", {*platform::path_to_utf8(dir.path()), "log"},
                              {{"MALVEK_STANDIN_FLOOD", "5000"}});
    shell.read_to_end();
    const std::string line = "[malvek-server] " + std::string(99, 'f') + "\n";
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
        return n;
    };
    EXPECT_EQ(count(shell.output), 5000u);
    EXPECT_EQ(count(shell.error), 5000u);
    // In the log the two streams' batches meet, each line whole with its time.
    std::istringstream log(testing::read_text(dir.path() / "logs" / "malvek.log").value_or(""));
    const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[malvek-server\] f{99})");
    std::size_t flood_lines = 0;
    for (std::string entry; std::getline(log, entry);)
        if (entry.find("[malvek-server] f") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(entry, whole)) << entry.substr(0, 200);
            ++flood_lines;
        }
    EXPECT_EQ(flood_lines, 10000u);
}

#ifdef _WIN32
// "The shell" as a windowed program: no standard streams at all. Readiness is reported in a file.
MALVEK_CHILD_MODE(shell_without_streams) {
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    auto root = platform::path_from_utf8(args.at(0));
    auto layout = testing::make_layout(root);
    auto controller = SidecarController::spawn(ServerPaths{layout.interpreter, layout.app_dir, layout.data_dir, layout.port_file}, "0.2.1", std::nullopt).value();
    bool ready = wait_until_ready(layout.port_file, 20s).has_value();
    controller->stop();
    std::ofstream(root / "result") << (ready ? "ready" : "not ready");
    return 0;
}

TEST(OutputForwarding, WithoutStandardStreamsLinesAreDroppedAndThePipesStillDrained) {
    testing::TempDir dir("no streams");
    testing::ChildShell shell("shell_without_streams", {*platform::path_to_utf8(dir.path())},
                              {{"MALVEK_STANDIN_FLOOD", "5000"}});
    shell.read_to_end();
    EXPECT_EQ(testing::read_text(dir.path() / "result"), "ready");
    EXPECT_EQ(shell.output.find("[malvek-server]"), std::string::npos);
}
#endif

}  // namespace
}  // namespace malvek
