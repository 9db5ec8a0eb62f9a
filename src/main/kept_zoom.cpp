#include "main/kept_zoom.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "platform/zoom.hpp"

namespace malvek {

namespace fs = std::filesystem;

double read_kept_zoom(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A zoom is a few characters; anything longer is not one.
    char text[33];
    in.read(text, sizeof text);
    const auto length = std::size_t(in.gcount());
    if (length == sizeof text) return 1.0;
    return platform::parse_zoom(std::string_view(text, length)).value_or(1.0);
}

void keep_zoom(const fs::path& file, double zoom) {
    fs::path part = file;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return;
        std::error_code ec;
        fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        out << platform::format_zoom(zoom) << '\n';
        if (!out.flush()) return;
    }
    std::error_code ec;
    fs::rename(part, file, ec);
    if (ec) fs::remove(part, ec);
}

}  // namespace malvek
