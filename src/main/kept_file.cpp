/*
 * Reads and replaces small files whole; a new text goes to a ".part" file beside the old one,
 * which a rename then swaps in.
 */
#include "main/kept_file.hpp"

#include <fstream>
#include <system_error>

namespace malvek {

namespace fs = std::filesystem;

std::optional<std::string> read_kept_file(const fs::path& file, std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(limit, '\0');
    in.read(text.data(), std::streamsize(limit));
    const auto length = std::size_t(in.gcount());
    // A full buffer may mean a cut-off text, so with a limit of 80 a 79-byte file passes and an
    // 80-byte one does not.
    if (length == limit) return std::nullopt;
    text.resize(length);
    return text;
}

void replace_kept_file(const fs::path& file, std::string_view text) {
    fs::path part = file;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return;
        std::error_code ec;
        // Set before the text is written, while the file is still empty.
        fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        out << text;
        if (!out.flush()) return;
    }
    std::error_code ec;
    fs::rename(part, file, ec);
    if (ec) fs::remove(part, ec);
}

}  // namespace malvek
