/*
 * Checks the two UTF-8 helpers against each other and against fixed byte sequences. One table asks
 * is_valid_utf8 for a yes or no; the other feeds text to to_valid_utf8, compares the repaired
 * bytes, and passes the result back to is_valid_utf8. Both functions are called without any state
 * kept between cases, so order does not matter.
 */
#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Utf8Case. It prints the name instead of bytes that may be ill-formed.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, MatchesTheStandard) {
    EXPECT_EQ(malvek::is_valid_utf8(GetParam().bytes), GetParam().valid);
}

// Positions matter in the longer cases: in "1234567\xD0" the lead byte is the eighth, so its
// missing continuation falls in the next group of eight. Literals are split after \xE9 and \xD0
// because a hex escape would swallow following hex digits such as "d" or "1".
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Validity,
    ::testing::Values(Utf8Case{"empty", "", true}, Utf8Case{"ascii", "abc 123", true},
                      Utf8Case{"cyrillic", "МАЛВЕК", true}, Utf8Case{"four_byte", "\xF0\x9F\x98\x80", true},
                      Utf8Case{"lone_continuation", "\x80", false},
                      Utf8Case{"truncated", "\xD0", false}, Utf8Case{"overlong_slash", "\xC0\xAF", false},
                      Utf8Case{"surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"past_max", "\xF4\x90\x80\x80", false}, Utf8Case{"latin1", "caf\xE9", false},
                      // Past eight bytes of ASCII, which are looked at together.
                      Utf8Case{"long_ascii", "0123456789abcdefghi", true},
                      Utf8Case{"cyrillic_between_ascii", "12345678МАЛВЕК12345678", true},
                      Utf8Case{"bad_after_eight", "12345678\xFF", false},
                      Utf8Case{"bad_inside_the_second_eight", "123456789ab\xE9" "defgh", false},
                      Utf8Case{"truncated_at_the_end_of_eight", "1234567\xD0" "12345678", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each ill-formed sequence becomes one U+FFFD, the maximal subpart counting as one sequence.
TEST(ValidUtf8, ReplacesEachMaximalIllFormedSubpart) {
    // U+FFFD encoded in UTF-8, three bytes for each replacement.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    // A subpart extends only while the bytes could still begin a valid character. F1 80 80 lacks
    // just its last byte, so it becomes one replacement. E0 needs A0 to BF next, so in E0 80 80
    // nothing joins and each byte is replaced separately, giving three. ED A0 and F4 90 break up
    // in the same way.
    const Case cases[] = {
        {"valid text is kept", "abc МАЛВЕК \xF0\x9F\x98\x80", "abc МАЛВЕК \xF0\x9F\x98\x80"},
        {"empty", "", ""},
        {"a lone continuation byte", "a\x80" "b", "a" + r + "b"},
        {"two continuation bytes are two", "\x80\xBF", r + r},
        {"a byte that starts nothing", "\xC0\xC1\xF5\xFF", r + r + r + r},
        {"a truncated two-byte form", "\xD0", r},
        {"a truncated four-byte form is one", "\xF1\x80\x80", r},
        {"a truncated three-byte form before text", "\xE1\x80z", r + "z"},
        // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"an overlong three-byte form is three", "\xE0\x80\x80", r + r + r},
        {"an overlong two-byte form is two", "\xC0\xAF", r + r},
        {"a surrogate is three", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF is four", "\xF4\x90\x80\x80", r + r + r + r},
        {"the last characters of each range stay", "\xED\x9F\xBF\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xF4\x8F\xBF\xBF"},
        {"Latin-1 between valid text", "caf\xE9 ok", "caf" + r + " ok"},
        {"a replacement character already there is kept", r, r},
    };
    for (const auto& c : cases) {
        std::string got = malvek::to_valid_utf8(c.bytes);
        EXPECT_EQ(got, c.expected) << c.what;
        // Independent of the table: even a wrong `expected` could not hide output that is still
        // ill-formed.
        EXPECT_TRUE(malvek::is_valid_utf8(got)) << c.what;
    }
}

}  // namespace
