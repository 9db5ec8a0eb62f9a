/*
 * Decodes and checks UTF-8. decode_utf8_at is the strict decoder: validation and repair walk the
 * text with it, moving on by the length it reports, while the ASCII test only looks at high bits.
 * Repair copies valid characters and puts U+FFFD in place of each ill-formed piece.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace malvek {

// `pos` must lie inside the text, because the lead byte is read without a check. Failure is a
// result without a code point and with length 1.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1};
    std::size_t extra;
    char32_t cp;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else
        return {std::nullopt, 1};
    // The lead byte and all its continuation bytes must fit: E2 82 at the end of the text leaves 2
    // bytes where 3 are needed.
    if (text.size() - pos <= extra) return {std::nullopt, 1};
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return {std::nullopt, 1};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    static constexpr char32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, and is refused as overlong.
    if (cp < min_for_length[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {std::nullopt, 1};
    return {cp, extra + 1};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        // ASCII, most of what servers write, eight bytes at a time.
        std::uint64_t eight;
        if (pos + sizeof eight <= text.size()) {
            // memcpy reads from any alignment. The mask tests the top bit of every byte, so byte
            // order does not matter.
            std::memcpy(&eight, text.data() + pos, sizeof eight);
            if ((eight & 0x8080808080808080u) == 0) {
                pos += sizeof eight;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        Utf8Char c = decode_utf8_at(text, pos);
        if (!c.code_point) return false;
        pos += c.length;
    }
    return true;
}

bool is_ascii(std::string_view text) {
    // Collects the bits of the whole text and tests them once at the end. The last bytes, fewer
    // than eight, fall into the lowest byte, which the mask covers too.
    std::uint64_t high_bits = 0;
    std::size_t pos = 0;
    for (std::uint64_t eight; pos + sizeof eight <= text.size(); pos += sizeof eight) {
        std::memcpy(&eight, text.data() + pos, sizeof eight);
        high_bits |= eight;
    }
    for (; pos < text.size(); ++pos) high_bits |= static_cast<unsigned char>(text[pos]);
    return (high_bits & 0x8080808080808080u) == 0;
}

namespace {

// How many bytes at `pos` form the maximal subpart of an ill-formed sequence: the bytes that
// still match the table of well-formed sequences, at least one.
std::size_t invalid_subpart_length(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    std::size_t extra;
    unsigned char second_low = 0x80, second_high = 0xBF;
    // C0, C1 and F5 to FF begin no well-formed sequence, nor does a lone continuation byte; these
    // count as one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
        if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        if (lead == 0xF0) second_low = 0x90;   // no overlong forms
        if (lead == 0xF4) second_high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 1;
    }
    std::size_t length = 1;
    for (std::size_t i = 1; i <= extra && pos + i < text.size(); ++i) {
        unsigned char low = i == 1 ? second_low : 0x80, high = i == 1 ? second_high : 0xBF;
        if (byte(pos + i) < low || byte(pos + i) > high) break;
        ++length;
    }
    return length;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    // Only a first guess: a replacement takes three bytes and may stand for a single bad one, so
    // the text can grow.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        Utf8Char c = decode_utf8_at(text, pos);
        if (c.code_point) {
            out.append(text.substr(pos, c.length));
            pos += c.length;
        } else {
            out.append("\xEF\xBF\xBD");
            // E2 82 41 becomes one U+FFFD for the first two bytes, then "A". ED A0 80, a
            // surrogate, becomes three, because A0 may not follow ED. At least one byte is passed
            // each time, so the loop ends.
            pos += invalid_subpart_length(text, pos);
        }
    }
    return out;
}

}  // namespace malvek
