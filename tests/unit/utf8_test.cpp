#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, MatchesTheStandard) {
    EXPECT_EQ(malvek::is_valid_utf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Validity,
    ::testing::Values(Utf8Case{"empty", "", true}, Utf8Case{"ascii", "abc 123", true},
                      Utf8Case{"cyrillic", "МАЛВЕК", true}, Utf8Case{"four_byte", "\xF0\x9F\x98\x80", true},
                      Utf8Case{"lone_continuation", "\x80", false},
                      Utf8Case{"truncated", "\xD0", false}, Utf8Case{"overlong_slash", "\xC0\xAF", false},
                      Utf8Case{"surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"past_max", "\xF4\x90\x80\x80", false}, Utf8Case{"latin1", "caf\xE9", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
