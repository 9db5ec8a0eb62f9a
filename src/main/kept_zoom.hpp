#pragma once
// The page zoom the person chose, kept in the data folder for the next start.
#include <filesystem>

namespace malvek {

// The zoom kept in `file`, or 1.0 when there is none or it cannot be read.
double read_kept_zoom(const std::filesystem::path& file);

// Replaces `file` with `zoom` in one step (a half-written file is never read); a failure only
// loses the zoom for the next start.
void keep_zoom(const std::filesystem::path& file, double zoom);

}  // namespace malvek
