#pragma once
// The last resort for a server tree whose supervisor and keeper were both killed from outside:
// every process of the tree carries one launch's mark in its environment (inherited, so it goes
// wherever the tree's processes went, out of their session included), and the shell kills what
// carries it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace malvek::platform {

inline constexpr std::string_view tree_mark_variable = "MALVEK_SERVER_TREE";

// A value of the mark that no other launch has: this process's id, a count and random bits.
std::string new_tree_mark();

// Kills (SIGKILL) every process of this user, this one and `spared` aside, whose environment
// holds "MALVEK_SERVER_TREE=<mark>", and looks again until a look finds none new (a process may
// start another while it is looked for). Returns how many it killed. A pid reused meanwhile is
// never hit: each process is held by a pidfd from before its environment is read until it is
// signalled.
std::size_t kill_marked_processes(std::string_view mark, std::span<const int> spared = {});

}  // namespace malvek::platform
