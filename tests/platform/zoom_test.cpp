// The zoom steps and the kept zoom's text.
#include <gtest/gtest.h>

#include "platform/zoom.hpp"

namespace malvek::platform {
namespace {

// Values between steps go to the neighbour on the asked side: 1.3 gives 1.5 up and 1.25 down. One
// a hair below a step counts as on it: 0.6666 up gives 0.75, not 0.67.
TEST(ZoomStep, GoesToTheNextStepEachWayAndHoldsAtTheEnds) {
    struct Case {
        double from;
        int direction;
        double expected;
    } cases[] = {{1.0, +1, 1.1}, {1.0, -1, 0.9}, {1.1, +1, 1.25}, {0.67, -1, 0.5}, {0.5, -1, 0.5},
                 {3.0, +1, 3.0},  {2.5, +1, 3.0}, {1.3, +1, 1.5},   {1.3, -1, 1.25}, {1.1000001, +1, 1.25},
                 {0.6666, +1, 0.75}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(zoom_step(c.from, c.direction), c.expected) << c.from << " " << c.direction;
}

TEST(KeptZoom, ReadsBackWhatItWroteAndNothingElse) {
    for (double zoom : {0.5, 0.67, 1.0, 1.25, 3.0}) EXPECT_DOUBLE_EQ(parse_zoom(format_zoom(zoom)).value(), zoom);
    EXPECT_EQ(format_zoom(0.67), "0.67");
    EXPECT_DOUBLE_EQ(parse_zoom("1.25\n").value(), 1.25);
    // A trailing newline is accepted above, but a leading space is not, nor a number outside the
    // range (0.2, 5).
    for (const char* bad : {"", "\n", "abc", "1.25x", "0.2", "5", "nan", "inf", "-1", " 1.0"})
        EXPECT_FALSE(parse_zoom(bad).has_value()) << bad;
}

}  // namespace
}  // namespace malvek::platform
