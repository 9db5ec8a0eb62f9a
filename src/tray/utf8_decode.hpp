#pragma once
// One UTF-8 character at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace malvek {

struct Utf8Char {
    std::optional<char32_t> code_point;  // nothing for a byte that starts no valid sequence
    std::size_t length = 1;              // bytes taken: the sequence, or the one invalid byte
};

// The character starting at `pos` (< text.size()).
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

// `text` with each ill-formed sequence replaced by U+FFFD. One replacement per maximal subpart:
// the longest run of bytes that begins some well-formed sequence but cannot be completed (or a
// single byte that begins none), as Unicode recommends and browsers and ICU do.
std::string to_valid_utf8(std::string_view text);

}  // namespace malvek
