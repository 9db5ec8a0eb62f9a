/*
 * Turns the port file's bytes into a number, or into nothing at the first breach of the format.
 */
#include "sidecar/port_text.hpp"

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace malvek {

std::optional<std::uint16_t> parse_port_text(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    std::string_view text = trim_unicode_space(bytes);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint32_t(c - '0');
        // Checked after each digit, so `value` never passes 655359 and a long run cannot wrap.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace malvek
