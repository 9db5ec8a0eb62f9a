// Fitting notification texts into the balloon's fixed UTF-16 fields.
#include <gtest/gtest.h>

#include "platform/windows/balloon_text.hpp"

namespace malvek::platform::win {
namespace {

// Runs UTF-8 texts through fit_utf16 with a field's capacity and compares the UTF-16 result with
// the exact expected text. The repeat helper builds inputs of a known length, so that cases land
// just below, on and past the cut. Lengths count UTF-16 units, not bytes or letters.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(BalloonText, TextsAreCutToTheFieldAtACodePointBoundary) {
    // Four bytes in UTF-8 but two units in UTF-16, so a cut by units can fall inside it.
    const std::string emoji = "\xF0\x9F\x94\x94";  // U+1F514, a surrogate pair in UTF-16
    struct Case {
        const char* what;
        std::string text;
        std::size_t capacity;
        std::wstring expected;
    };
    const Case cases[] = {
        {"short Cyrillic title unchanged", "МАЛВЕК", balloon_title_capacity, L"\u041C\u0410\u041B\u0412\u0415\u041A"},
        {"63 units fill the title exactly", repeat("a", 63), balloon_title_capacity, std::wstring(63, L'a')},
        {"64 units lose the last", repeat("a", 64), balloon_title_capacity, std::wstring(63, L'a')},
        {"Cyrillic body of 300 letters keeps 255", repeat("ж", 300), balloon_body_capacity, std::wstring(255, L'\u0436')},
        {"a pair across the cut is dropped whole", repeat("a", 62) + emoji, balloon_title_capacity, std::wstring(62, L'a')},
        {"a pair that ends at the cut stays", repeat("a", 61) + emoji + "b", balloon_title_capacity,
         std::wstring(61, L'a') + L"\U0001F514"},
        {"invalid UTF-8 becomes U+FFFD", "a\xFF" "b", balloon_title_capacity, L"a\uFFFDb"},
        {"empty stays empty", "", balloon_title_capacity, L""},
    };
    for (const Case& c : cases) {
        std::wstring fitted = fit_utf16(c.text, c.capacity);
        EXPECT_EQ(fitted, c.expected) << c.what;
        // Strictly less, because one unit of the field is left for the terminating null: a title
        // holds at most 63 units.
        EXPECT_LT(fitted.size(), c.capacity) << c.what;
        // A last unit in this range is a high surrogate that lost its partner. 62 letters and the
        // pair need 64 units, so both halves go and 62 remain; 61 letters and the pair make
        // exactly 63 and stay. The guard is needed because back() on an empty string is undefined.
        if (!fitted.empty()) EXPECT_FALSE(fitted.back() >= 0xD800 && fitted.back() <= 0xDBFF) << c.what;
    }
}

}  // namespace
}  // namespace malvek::platform::win
