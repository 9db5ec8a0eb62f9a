// The main window's place as kept between starts: its text, and where it lands on the monitors
// there are now.
#include <gtest/gtest.h>

#include <vector>

#include "main/kept_window_place.hpp"

namespace malvek {
namespace {

using platform::ScreenArea;
using platform::WindowPlace;

TEST(KeptWindowPlace, ReadsBackWhatItWroteAndNothingElse) {
    const WindowPlace place{.x = -20, .y = 80, .width = 1340, .height = 900, .maximized = true};
    EXPECT_EQ(format_window_place(place), "-20 80 1340 900 1");
    EXPECT_EQ(parse_window_place(format_window_place(place) + "\n"), place);
    for (const char* text : {"", "1 2 3 4", "1 2 3 4 0 5", "1 2 0 4 0", "1 2 3 -4 0", "1 2 3 4 2", "1  2 3 4 0",
                             "a 2 3 4 0", "1 2 3 4 0\n\n", "99999999999 2 3 4 0"}) {
        EXPECT_EQ(parse_window_place(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(KeptWindowPlace, LandsOnTheMonitorItOverlapsMostOrNowhere) {
    const std::vector<ScreenArea> two{{.x = 0, .y = 0, .width = 1920, .height = 1040},
                                      {.x = 1920, .y = 0, .width = 1280, .height = 1024}};
    struct Case {
        const char* what;
        WindowPlace kept;
        std::optional<WindowPlace> placed;
    };
    for (const Case& c : {
             Case{"inside", {100, 50, 1340, 900, false}, WindowPlace{100, 50, 1340, 900, false}},
             Case{"on the second monitor", {2000, 10, 800, 600, true}, WindowPlace{2000, 10, 800, 600, true}},
             Case{"hanging off the right edge", {2900, 500, 800, 600, false}, WindowPlace{2400, 424, 800, 600, false}},
             Case{"above the top", {100, -300, 800, 600, false}, WindowPlace{100, 0, 800, 600, false}},
             Case{"mostly on the second", {1800, 0, 1000, 700, false}, WindowPlace{1920, 0, 1000, 700, false}},
             Case{"larger than its monitor", {1900, 0, 1500, 1200, false}, WindowPlace{1920, 0, 1280, 1024, false}},
             Case{"on a monitor that is gone", {3400, 100, 800, 600, false}, std::nullopt},
             Case{"touching an edge only", {-800, 0, 800, 600, false}, std::nullopt},
         }) {
        EXPECT_EQ(place_on_present_monitor(c.kept, two), c.placed) << c.what;
    }
    EXPECT_EQ(place_on_present_monitor({0, 0, 800, 600, false}, {}), std::nullopt) << "no monitor at all";
}

}  // namespace
}  // namespace malvek
