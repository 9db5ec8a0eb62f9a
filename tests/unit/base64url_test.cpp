// The launch secret's text: base64url without padding, so that it goes unquoted into a cookie
// and an environment variable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64url.hpp"

namespace malvek {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Url, MatchesTheStandardVectorsWithTheUrlAlphabetAndNoPadding) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {bytes_of(""), ""},          {bytes_of("f"), "Zg"},         {bytes_of("fo"), "Zm8"},
        {bytes_of("foo"), "Zm9v"},   {bytes_of("foob"), "Zm9vYg"},  {bytes_of("fooba"), "Zm9vYmE"},
        {bytes_of("foobar"), "Zm9vYmFy"},
        {{0xfb, 0xff, 0xbf}, "-_-_"},  // "+/+/" in the standard alphabet
        {{0x00, 0x00, 0x00, 0xff}, "AAAA_w"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64url(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace malvek
