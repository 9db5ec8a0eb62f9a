#pragma once
// The port file's text: decimal digits with white space around them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace malvek {

// Larger files are never read whole: no valid port file comes near this size.
inline constexpr std::size_t max_port_file_size = 64 * 1024;

// The port in `bytes`: valid UTF-8; Unicode white space trimmed at both ends (a byte-order mark is
// not white space); then an optional single "+" and one or more digits 0-9 of value at most
// 65535, and nothing else.
std::optional<std::uint16_t> parse_port_text(std::string_view bytes);

}  // namespace malvek
