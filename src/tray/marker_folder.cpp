/*
 * Records a release as announced by creating a file that must not exist yet; the creation itself
 * is the test, so no separate existence check can go stale.
 */
#include <system_error>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "tray/release_marker.hpp"

namespace malvek {
namespace {

std::string path_text(const std::filesystem::path& path) {
    // Used for error messages only; a path that doesn't convert to UTF-8 falls back to its native
    // narrow text.
    if (auto text = platform::path_to_utf8(path)) return *text;
    return path.string();
}

}  // namespace

Result<bool> MarkerFolder::create_once(std::string_view name, std::string_view contents) {
    if (auto created = platform::create_private_directories(dir_); !created)
        return fail("failed to create release marker dir " + path_text(dir_) + ": " + created.error().text);

    std::filesystem::path marker = dir_ / platform::path_from_utf8(name);
    auto file = platform::create_new_file(marker);
    if (!file) {
        // An existing marker is a normal answer, not a failure.
        if (file.error().kind == ErrorKind::already_exists) return false;
        return fail("failed to create release marker " + path_text(marker) + ": " + file.error().text);
    }
    // The marker exists now; a short or unflushed write still counts as announced.
    (void)file->write(contents);
    (void)file->flush();
    return true;
}

}  // namespace malvek
