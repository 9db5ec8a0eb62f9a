#pragma once
// Whose socket listens on a loopback port: the listening socket's inode (/proc/net/tcp, tcp6)
// looked for among the descriptors of a process tree.
#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace malvek::platform::linux_desktop {

// The inodes of the sockets in `table` (the text of /proc/net/tcp or /proc/net/tcp6) that listen
// on `port` at an address a connection to 127.0.0.1 reaches: 127.0.0.1, 0.0.0.0, ::, or
// ::ffff:127.0.0.1.
std::vector<unsigned long> loopback_listeners(std::string_view table, std::uint16_t port);

// `root` and every process beneath it, from each thread's children list.
std::vector<pid_t> process_tree(pid_t root);

// The server when every socket that listens on 127.0.0.1:`port` is held open by a process of
// the tree under `root`; another program when one is not. An error when none listens at all.
Result<ListenerOwner> listener_in_tree(pid_t root, std::uint16_t port);

}  // namespace malvek::platform::linux_desktop
