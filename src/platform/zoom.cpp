/*
 * Moves a zoom through a fixed ascending table, and turns it into text and back so that it can be
 * kept. The stepping and the range check share one tolerance, `on_step`.
 */
#include "platform/zoom.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace malvek::platform {
namespace {

constexpr std::array zoom_steps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Closer than this to a step counts as on it (a zoom read back from the engine is a float).
constexpr double on_step = 0.005;

}  // namespace

double zoom_step(double zoom, int direction) {
    if (direction > 0) {
        for (double step : zoom_steps)
            if (step > zoom + on_step) return step;
        return zoom_steps.back();
    }
    if (direction < 0) {
        // Without the margin, 1.1 read back as the float 1.10000002 would step down to 1.1 and
        // stay there; with it the next step is 1.0.
        for (auto it = zoom_steps.rbegin(); it != zoom_steps.rend(); ++it)
            if (*it < zoom - on_step) return *it;
        return zoom_steps.front();
    }
    return zoom;
}

std::string format_zoom(double zoom) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", zoom);
    return text;
}

std::optional<double> parse_zoom(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    double zoom = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), zoom);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    // from_chars also accepts "inf" and "nan", and a NaN would pass both range comparisons, since
    // they are false for it.
    if (!std::isfinite(zoom) || zoom < min_zoom - on_step || zoom > max_zoom + on_step) return std::nullopt;
    return zoom;
}

}  // namespace malvek::platform
