// The launch secret goes only to the server: the socket listening on the reported port must be
// the server tree's own. A port file that names a port another program listens on is told apart
// from the server's own port.
#include <gtest/gtest.h>

#include "main/readiness.hpp"
#include "platform/socket.hpp"
#include "platform/text.hpp"
#include "sidecar/sidecar_controller.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

std::shared_ptr<SidecarController> spawn_standin(const testing::ServerLayout& layout) {
    return SidecarController::spawn(ServerPaths{layout.interpreter, layout.app_dir, layout.data_dir, layout.port_file},
                                    "0.2.1", std::nullopt)
        .value();
}

TEST(ListenerOwner, TheServersOwnPortIsItsAndAPortAnotherProgramHoldsIsNot) {
    // Another program: this test process, which is no part of the server's tree.
    auto foreign = platform::listen_on_loopback();
    ASSERT_TRUE(foreign) << foreign.error().text;
    const std::uint16_t foreign_port = (*foreign)->port();

    struct Case {
        const char* what;
        std::string mode;  // the stand-in's MALVEK_STANDIN_MODE
        platform::ListenerOwner expected;
    };
    const Case cases[] = {
        {"the server's own port", "", platform::ListenerOwner::server},
        {"a port file naming another program's port", "bad-port:" + std::to_string(foreign_port),
         platform::ListenerOwner::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("listener owner");
        auto layout = testing::make_layout(dir.path());
        ScopedEnv mode("MALVEK_STANDIN_MODE", c.mode);
        auto controller = spawn_standin(layout);
        // Ready as the readiness wait sees it: the port file holds a port and it accepts.
        auto port = wait_until_ready(layout.port_file, 20s);
        ASSERT_TRUE(port);
        EXPECT_EQ(*port == foreign_port, c.expected == platform::ListenerOwner::other);
        auto owner = controller->listener_owner(*port);
        ASSERT_TRUE(owner) << owner.error().text;
        if (*owner == platform::ListenerOwner::unknown)
            GTEST_SKIP() << "the system names no owner of listening sockets (Wine); only a real Windows shows this";
        EXPECT_EQ(*owner, c.expected);
        controller->stop();
    }
}

TEST(ListenerOwner, APortNobodyListensOnIsAnErrorAndAStoppedServerOwnsNothing) {
    TempDir dir("listener owner gone");
    auto layout = testing::make_layout(dir.path());
    auto controller = spawn_standin(layout);
    auto port = wait_until_ready(layout.port_file, 20s);
    ASSERT_TRUE(port);
    std::uint16_t closed_port = 0;
    {
        auto listener = platform::listen_on_loopback();
        ASSERT_TRUE(listener);
        closed_port = (*listener)->port();
    }
    EXPECT_FALSE(controller->listener_owner(closed_port));
    controller->stop();
    EXPECT_FALSE(controller->listener_owner(*port));
}

}  // namespace
}  // namespace malvek
