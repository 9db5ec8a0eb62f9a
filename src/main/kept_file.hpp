#pragma once
// A small setting kept in the data folder between starts (the zoom, the window's place).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace malvek {

// The file's text when it is there and shorter than `limit` bytes.
std::optional<std::string> read_kept_file(const std::filesystem::path& file, std::size_t limit);

// Replaces `file` with `text` in one step (a half-written file is never read), readable by the
// user alone; a failure only loses the setting for the next start.
void replace_kept_file(const std::filesystem::path& file, std::string_view text);

}  // namespace malvek
