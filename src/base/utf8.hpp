#pragma once
// UTF-8, the shell's text everywhere: validation and decoding one character at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace malvek {

struct Utf8Char {
    std::optional<char32_t> code_point;  // nothing for a byte that starts no valid sequence
    std::size_t length = 1;              // bytes taken: the sequence, or the one invalid byte
};

// The character starting at `pos` (< text.size()). Overlong forms, surrogates and values past
// U+10FFFF are invalid.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Only bytes below 0x80 (so valid UTF-8 too); quick over long texts.
bool is_ascii(std::string_view text);

// `text` with each ill-formed sequence replaced by U+FFFD. One replacement per maximal subpart:
// the longest run of bytes that begins some well-formed sequence but cannot be completed (or a
// single byte that begins none), as Unicode recommends and browsers and ICU do.
std::string to_valid_utf8(std::string_view text);

}  // namespace malvek
