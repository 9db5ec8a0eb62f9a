#pragma once
// Unicode white space over UTF-8 text.
#include <string_view>

namespace malvek {

// The code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` without leading and trailing white space. Bytes that are not valid UTF-8 count as
// characters that are not white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace malvek
