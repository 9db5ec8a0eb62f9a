#include "sidecar/line_cut.hpp"

#include <charconv>

namespace malvek {

std::size_t cut_point(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    // text[limit] is the first byte left out: while it continues a character, that character goes too.
    for (std::size_t back = 0; back < 4 && back <= limit; ++back)
        if (!continuation(limit - back)) return limit - back;
    return limit;  // no character boundary near: the bytes are not UTF-8 anyway
}

void append_cut_mark(std::string& out, std::size_t cut_bytes) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, cut_bytes).ptr;
    out.append(" …[обрезано ");
    out.append(digits, end);
    out.append(" байт]");
}

}  // namespace malvek
