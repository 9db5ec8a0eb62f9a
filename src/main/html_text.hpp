#pragma once
// Text put into the shell's own HTML pages.
#include <string>
#include <string_view>

namespace malvek {

// Appends `text` to `out` with the characters that HTML gives a meaning (& < > ") escaped, so
// that text from elsewhere (a server's output, an address) never becomes markup.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace malvek
