/*
 * Turns bytes into unpadded base64url text, taking three bytes into four characters at a time and
 * ending with a shorter group for what is left.
 */
#include "base/base64url.hpp"

namespace malvek {

std::string base64url(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // The exact length, rounded up: 4 bytes give (16 + 2) / 3 = 6 characters.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) text += alphabet[(n >> shift) & 63];
    }
    // One byte left over gives two characters, two give three; the unused low bits are zero.
    if (const std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        if (left == 2) n |= std::uint32_t(bytes[i + 1]) << 8;
        text += alphabet[(n >> 18) & 63];
        text += alphabet[(n >> 12) & 63];
        if (left == 2) text += alphabet[(n >> 6) & 63];
    }
    return text;
}

}  // namespace malvek
