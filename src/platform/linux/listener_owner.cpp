/*
 * Tells whether a process tree owns the listeners on a port by joining two views of /proc. The
 * socket tables give the inodes listening on the port, and the descriptor links of the root and
 * its descendants give the inodes the tree holds; the answer depends on whether the second set
 * covers the first. These are separate reads, not one snapshot, so processes and sockets may come
 * and go between them.
 */
#include "platform/linux/listener_owner.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace malvek::platform::linux_desktop {
namespace {

constexpr std::string_view listen_state = "0A";

// A file that cannot be opened reads as empty text, which the callers take as no sockets or no
// children.
std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The kernel prints each 32-bit word of the address as the number in memory, in hex: on a
// little-endian machine 127.0.0.1 reads "0100007F". Comparing against the words of the
// addresses as this machine stores them keeps that out of the picture.
std::string word_text(std::uint32_t word) {
    // Eight hex digits and the terminating NUL.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", word);
    return text;
}

std::uint32_t in_memory(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t word = 0;
    std::copy(bytes, bytes + 4, reinterpret_cast<std::uint8_t*>(&word));
    return word;
}

bool reaches_loopback(std::string_view address) {
    const std::string loopback = word_text(in_memory(127, 0, 0, 1));
    const std::string any = word_text(0);
    if (address.size() == 8) return address == loopback || address == any;
    if (address.size() == 32) {
        // On a little-endian machine this reads "0000000000000000FFFF00000100007F".
        const std::string mapped = any + any + word_text(in_memory(0, 0, 0xff, 0xff)) + loopback;
        return address == any + any + any + any || address == mapped;
    }
    return false;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return children;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // Each thread's file lists only the children that thread started, so all of them are
        // joined.
        std::istringstream list(read_all(tasks + "/" + entry->d_name + "/children"));
        for (pid_t child; list >> child;) children.push_back(child);
    }
    ::closedir(dir);
    return children;
}

// The socket inodes among `pid`'s descriptors ("socket:[12345]").
void add_socket_inodes(pid_t pid, std::set<unsigned long>& inodes) {
    // A process that has exited, or whose descriptors may not be listed, adds nothing; a socket
    // only it holds then counts as foreign.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[64] = {};
        // readlink writes no NUL; the zeroed buffer and the byte held back supply it for sscanf.
        const ssize_t n = ::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    ::closedir(dir);
}

}  // namespace

std::vector<unsigned long> loopback_listeners(std::string_view table, std::uint16_t port) {
    std::vector<unsigned long> inodes;
    // Four hex digits and the NUL, padded as in the table: port 80 is "0050", port 8080 is "1F90".
    char port_text[5];
    std::snprintf(port_text, sizeof port_text, "%04X", unsigned(port));
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto colon = local.find(':');
        if (state != listen_state || colon == std::string::npos) continue;
        if (local.substr(colon + 1) != port_text || !reaches_loopback(std::string_view(local).substr(0, colon)))
            continue;
        inodes.push_back(inode);
    }
    return inodes;
}

std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    // The list grows while it is walked, so it goes by index: push_back may invalidate iterators.
    // Skipping pids already present keeps the walk from going round.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (pid_t child : children_of(tree[i]))
            if (std::find(tree.begin(), tree.end(), child) == tree.end()) tree.push_back(child);
    }
    return tree;
}

Result<ListenerOwner> listener_in_tree(pid_t root, std::uint16_t port) {
    std::vector<unsigned long> listeners = loopback_listeners(read_all("/proc/net/tcp"), port);
    for (unsigned long inode : loopback_listeners(read_all("/proc/net/tcp6"), port)) listeners.push_back(inode);
    // This has to come before all_of, which is true for an empty list and would answer server.
    if (listeners.empty()) return fail(ErrorKind::not_found, "nothing listens on port " + std::to_string(port));
    std::set<unsigned long> held;
    for (pid_t pid : process_tree(root)) add_socket_inodes(pid, held);
    // One foreign listener is enough for other: with listeners 100 and 200 and only 100 held, the
    // result is other.
    const bool ours = std::all_of(listeners.begin(), listeners.end(), [&](unsigned long inode) { return held.contains(inode); });
    return ours ? ListenerOwner::server : ListenerOwner::other;
}

}  // namespace malvek::platform::linux_desktop
