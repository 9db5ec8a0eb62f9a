#include "sidecar/port_text.hpp"

#include "platform/text.hpp"

namespace malvek {

namespace {

// The White_Space property of Unicode.
bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

char32_t decode_at(std::string_view text, std::size_t start, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[start + i]); };
    if (length == 1) return byte(0);
    char32_t c = byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

// `text` is valid UTF-8 here, so sequences can be walked without checks.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = sequence_length(static_cast<unsigned char>(text.front()));
        if (!is_unicode_white_space(decode_at(text, 0, n))) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!is_unicode_white_space(decode_at(text, start, text.size() - start))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace

std::optional<std::uint16_t> parse_port_text(std::string_view bytes) {
    if (!platform::is_valid_utf8(bytes)) return std::nullopt;
    std::string_view text = trim_white_space(bytes);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint32_t(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace malvek
