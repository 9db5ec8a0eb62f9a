// Which rows of the kernel's TCP tables are sockets that a connection to 127.0.0.1:<port>
// reaches: listening ones on that port at 127.0.0.1, at every address, or at the IPv4-mapped
// loopback address; not another loopback address, ::1, another port or a connection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/listener_owner.hpp"
#include "platform/socket.hpp"

namespace malvek::platform::linux_desktop {
namespace {

// Port 0x9C85 = 40069. Addresses as a little-endian machine prints them.
constexpr std::string_view tcp_table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:9C85 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 101 1 0 100 0 0 10 0\n"
    "   1: 00000000:9C85 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 102 1 0 100 0 0 10 0\n"
    "   2: 0200007F:9C85 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 103 1 0 100 0 0 10 0\n"
    "   3: 0100007F:9C86 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 104 1 0 100 0 0 10 0\n"
    "   4: 0100007F:9C85 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000     0        0 105 1 0 100 0 0 10 0\n";
constexpr std::string_view tcp6_table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:9C85 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 201 1 0 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:9C85 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 202 1 0 100 0 0 10 0\n"
    "   2: 00000000000000000000000001000000:9C85 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 203 1 0 100 0 0 10 0\n";

TEST(LoopbackListeners, OnlyListeningSocketsThatAConnectionTo127001ReachesCount) {
    const bool little_endian = [] {
        const std::uint16_t one = 1;
        return *reinterpret_cast<const std::uint8_t*>(&one) == 1;
    }();
    if (!little_endian) GTEST_SKIP() << "the sample tables are a little-endian machine's";
    EXPECT_EQ(loopback_listeners(tcp_table, 0x9C85), (std::vector<unsigned long>{101, 102}));
    EXPECT_EQ(loopback_listeners(tcp6_table, 0x9C85), (std::vector<unsigned long>{201, 202}));
    EXPECT_TRUE(loopback_listeners(tcp_table, 0x9C84).empty());
    EXPECT_TRUE(loopback_listeners("", 0x9C85).empty());
}

TEST(ListenerInTree, ASocketOfThisProcessIsInItsOwnTreeAndItsParents) {
    auto listener = listen_on_loopback();
    ASSERT_TRUE(listener);
    const std::uint16_t port = (*listener)->port();
    auto own = listener_in_tree(::getpid(), port);
    ASSERT_TRUE(own) << own.error().text;
    EXPECT_EQ(*own, ListenerOwner::server);
    // The tree of the parent holds this process too.
    auto parents = listener_in_tree(::getppid(), port);
    ASSERT_TRUE(parents) << parents.error().text;
    EXPECT_EQ(*parents, ListenerOwner::server);
    const std::vector<pid_t> tree = process_tree(::getppid());
    EXPECT_NE(std::find(tree.begin(), tree.end(), ::getpid()), tree.end());
}

}  // namespace
}  // namespace malvek::platform::linux_desktop
