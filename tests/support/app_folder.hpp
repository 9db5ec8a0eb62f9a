#pragma once
// App folders as the packages install them: a read-only copy, and a listing that shows whether
// anything in it was written.
#include <filesystem>
#include <string>

namespace malvek::testing {

// A copy of `from` at `to` (replacing what was there) with every write bit taken away. Root may
// write there all the same: compare listings to know.
void make_read_only_copy(const std::filesystem::path& from, const std::filesystem::path& to);
// Gives the owner write permission again throughout `folder`, so that it can be removed.
void make_writable(const std::filesystem::path& folder);

// One line per entry under `folder`, sorted: relative path, type, permissions, size and
// modification time. Equal listings: nothing was created, removed, changed or touched.
std::string folder_listing(const std::filesystem::path& folder);

}  // namespace malvek::testing
