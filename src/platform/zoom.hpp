#pragma once
// The page zoom the window's keys and the Ctrl+wheel step through, as browsers do: fixed steps
// from 50 % to 300 %, 100 % the default.
#include <optional>
#include <string>
#include <string_view>

namespace malvek::platform {

inline constexpr double min_zoom = 0.5;
inline constexpr double max_zoom = 3.0;

// The next step above (`direction` > 0) or below (< 0) `zoom`; a zoom between two steps goes to
// the nearer one in that direction, and the ends stay where they are.
double zoom_step(double zoom, int direction);

// A zoom kept between starts: "1.25". Anything else than a number in [min_zoom, max_zoom] reads
// as nothing (the default then applies).
std::string format_zoom(double zoom);
std::optional<double> parse_zoom(std::string_view text);

}  // namespace malvek::platform
