// The port-file reader on arbitrary file contents. Beyond not crashing: a port it reads is made
// of exactly the digits in the file (white space and one "+" are all that may surround them), the
// file is UTF-8, and the port written back, bare or with white space around, reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "base/utf8.hpp"
#include "sidecar/port_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto port = malvek::parse_port_text(text);
    if (!port) return 0;

    FUZZ_CHECK(malvek::is_valid_utf8(text));
    std::uint32_t digits_value = 0;
    std::size_t digits = 0, pluses = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits_value = digits_value * 10 + std::uint32_t(c - '0');
            FUZZ_CHECK(digits_value <= 65535);
            ++digits;
        }
        if (c == '+') ++pluses;
    }
    FUZZ_CHECK(digits > 0 && pluses <= 1 && digits_value == *port);

    const std::string written = std::to_string(*port);
    FUZZ_CHECK(malvek::parse_port_text(written) == port);
    FUZZ_CHECK(malvek::parse_port_text(" \t+" + written + "\r\n") == port);
    FUZZ_CHECK(!malvek::parse_port_text(written + "x"));
    return 0;
}
