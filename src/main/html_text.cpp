/*
 * Escapes in a single pass over the input, appending to the caller's string, so an ampersand it
 * writes is not escaped again.
 */
#include "main/html_text.hpp"

namespace malvek {

void append_html_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

}  // namespace malvek
