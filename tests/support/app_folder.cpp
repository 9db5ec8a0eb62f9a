/*
 * Makes a folder tree read-only, undoes that, and describes a tree as text so that two states can
 * be compared as strings. The copy first makes an older one writable, since it may be read-only
 * from an earlier run. All three functions walk the tree with the same helper, which visits what
 * is under the folder but not the folder itself.
 */
#include "support/app_folder.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace malvek::testing {

namespace fs = std::filesystem;

namespace {

void for_each_entry(const fs::path& folder, auto&& visit) {
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        visit(*it);
}

}  // namespace

void make_writable(const fs::path& folder) {
    std::error_code ignored;
    if (!fs::exists(folder, ignored)) return;
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add, ignored);
    for_each_entry(folder, [&](const fs::directory_entry& entry) {
        if (!entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    });
}

void make_read_only_copy(const fs::path& from, const fs::path& to) {
    make_writable(to);
    fs::remove_all(to);
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto no_write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    for_each_entry(to, [&](const fs::directory_entry& entry) {
        // Changing permissions follows a link, so links are left out: their targets may lie
        // outside the copy.
        if (!entry.is_symlink()) fs::permissions(entry.path(), no_write, fs::perm_options::remove);
    });
    // The walk does not visit the top folder, so it loses its write bits here.
    fs::permissions(to, no_write, fs::perm_options::remove);
}

std::string folder_listing(const fs::path& folder) {
    std::vector<std::string> lines;
    for_each_entry(folder, [&](const fs::directory_entry& entry) {
        // Describes a link itself, not its target.
        const auto status = entry.symlink_status();
        std::string line = fs::relative(entry.path(), folder).generic_string();
        line += " type=" + std::to_string(int(status.type()));
        line += " mode=" + std::to_string(int(status.permissions()));
        if (status.type() == fs::file_type::regular) line += " size=" + std::to_string(entry.file_size());
        if (status.type() != fs::file_type::symlink)
            line += " mtime=" + std::to_string(entry.last_write_time().time_since_epoch().count());
        lines.push_back(std::move(line));
    });
    // Directory order is unspecified; sorting makes equal trees give equal text.
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const auto& line : lines) listing += line + "\n";
    return listing;
}

}  // namespace malvek::testing
