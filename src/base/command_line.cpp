#include "base/command_line.hpp"

namespace malvek {

namespace {

void append_argument(std::string& out, std::string_view arg, bool always_quote) {
    bool quote = always_quote || arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // Backslashes before a quote escape it, so each one is doubled and the quote escaped.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    // The closing quote would be escaped by trailing backslashes: double them.
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
}

}  // namespace

std::string quote_command_line(std::string_view program, std::span<const std::string> args) {
    std::string out;
    append_argument(out, program, true);
    for (const std::string& arg : args) {
        out += ' ';
        append_argument(out, arg, false);
    }
    return out;
}

}  // namespace malvek
