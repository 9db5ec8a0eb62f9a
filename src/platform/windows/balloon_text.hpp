#pragma once
// Fitting UTF-8 text into the fixed UTF-16 fields of a tray balloon.
#include <cstddef>
#include <string>
#include <string_view>

namespace malvek::platform::win {

inline constexpr std::size_t balloon_title_capacity = 64;  // wide characters, terminator included
inline constexpr std::size_t balloon_body_capacity = 256;

// `text` as UTF-16, cut to at most capacity - 1 code units at a code-point boundary, so that a
// surrogate pair is never split. Invalid UTF-8 turns into U+FFFD.
std::wstring fit_utf16(std::string_view text, std::size_t capacity);

}  // namespace malvek::platform::win
