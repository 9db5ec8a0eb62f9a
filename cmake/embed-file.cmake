# Script mode: writes OUT, a C++ source holding the bytes of IN as malvek::embedded::NAME().
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}
"// Generated from ${IN}; do not edit.
#include <cstdint>
#include <span>
namespace malvek::embedded {
namespace { alignas(16) constexpr std::uint8_t data[${size} + 1] = {\n${bytes}0}; }
std::span<const std::uint8_t> ${NAME}() { return {data, ${size}}; }
}
")
