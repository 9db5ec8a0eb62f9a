/*
 * Trims white space from both ends of UTF-8 text by decoding one code point at a time, and returns
 * a view into the caller's bytes, not a copy.
 */
#include "base/unicode_space.hpp"

#include <cstddef>
#include <optional>

#include "base/utf8.hpp"

namespace malvek {

bool is_unicode_white_space(char32_t cp) {
    switch (cp) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // U+2000 to U+200A are spaces of various widths; U+200B, the zero width space, is not
            // white space.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_space(std::string_view text) {
    // Leading: step forward one code point at a time.
    std::size_t begin = 0;
    while (begin < text.size()) {
        Utf8Char c = decode_utf8_at(text, begin);
        if (!c.code_point || !is_unicode_white_space(*c.code_point)) break;
        begin += c.length;
    }
    // Trailing: decode the sequence that ends at `end` by stepping back over continuation bytes.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Stops at a byte that is not a continuation byte, or after four bytes, the longest
        // sequence. For U+3000 (E3 80 80) it steps back to E3.
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        Utf8Char c = decode_utf8_at(text, start);
        // The character must end exactly at `end`: in a space followed by a stray 0x80, the space
        // decodes to one byte where two were stepped over, so trimming stops.
        if (start + c.length != end || !c.code_point || !is_unicode_white_space(*c.code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace malvek
