#include "main/kept_zoom.hpp"

#include <string>

#include "main/kept_file.hpp"
#include "platform/zoom.hpp"

namespace malvek {

namespace fs = std::filesystem;

double read_kept_zoom(const fs::path& file) {
    // A zoom is a few characters; anything longer is not one.
    const auto text = read_kept_file(file, 33);
    return text ? platform::parse_zoom(*text).value_or(1.0) : 1.0;
}

void keep_zoom(const fs::path& file, double zoom) { replace_kept_file(file, platform::format_zoom(zoom) + "\n"); }

}  // namespace malvek
