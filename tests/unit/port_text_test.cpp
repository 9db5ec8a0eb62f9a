// The port file's text: what counts as a port and what never does.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sidecar/port_text.hpp"

namespace malvek {
namespace {

struct PortCase {
    std::string text;
    std::optional<std::uint16_t> port;
};

const std::vector<PortCase> port_cases = {
    {"8123", 8123},
    {"8123\r\n", 8123},
    {"+8123", 8123},
    {"08123", 8123},
    {"  \t8123\n\n", 8123},
    {"0", 0},
    {"65535", 65535},
    {"\u00a08123\u3000", 8123},          // no-break space, ideographic space
    {"\u20288123\u2029\u0085", 8123},    // line and paragraph separators, next line
    {"\u200a8123\u205f", 8123},          // hair space, medium mathematical space
    {"-1", std::nullopt},
    {"8123x", std::nullopt},
    {"65536", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"0x1F90", std::nullopt},
    {" \r\n\t ", std::nullopt},
    {"", std::nullopt},
    {"+", std::nullopt},
    {"++1", std::nullopt},
    {"+-1", std::nullopt},
    {"81 23", std::nullopt},
    {"\xEF\xBB\xBF" "8123", std::nullopt},  // a byte-order mark is not white space
    {"8123\xEF\xBB\xBF", std::nullopt},
    {"\u200b8123", std::nullopt},            // zero-width space is not white space either
    {"٨١٢٣", std::nullopt},                  // other digits than 0-9
    {"8123\xff", std::nullopt},              // not UTF-8
    {std::string("81\0" "23", 5), std::nullopt},
};

TEST(PortText, AcceptsOnlyDecimalPortsWithWhiteSpaceAround) {
    for (const auto& c : port_cases) {
        EXPECT_EQ(parse_port_text(c.text), c.port) << "text \"" << c.text << "\"";
    }
}

TEST(PortText, WhiteSpacePaddingOfAnyLengthIsTrimmed) {
    std::string padded = std::string(10000, ' ') + "8123" + std::string(10000, '\n');
    EXPECT_EQ(parse_port_text(padded), 8123);
}

}  // namespace
}  // namespace malvek
