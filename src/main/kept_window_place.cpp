/*
 * Turns the window's place into one line of text and back, and fits a place read back to the
 * monitors present. Parsing expects the field order that format_window_place writes, so the two
 * must change together. Failed reading or parsing gives an empty optional, not a partly filled
 * place.
 */
#include "main/kept_window_place.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "main/kept_file.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;

// One decimal integer, then a single space or the end; advances `text`.
std::optional<int> take_number(std::string_view& text) {
    int value = 0;
    // from_chars skips no spaces, so a doubled space makes the next call fail, as does a number
    // too large for int.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(std::size_t(end - text.data()));
    if (!text.empty()) {
        if (text.front() != ' ') return std::nullopt;
        text.remove_prefix(1);
    }
    return value;
}

long long overlap(const platform::WindowPlace& place, const platform::ScreenArea& area) {
    const long long left = std::max(place.x, area.x), right = std::min(place.x + place.width, area.x + area.width);
    const long long top = std::max(place.y, area.y), bottom = std::min(place.y + place.height, area.y + area.height);
    // Edges that merely touch share nothing and give 0.
    return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

}  // namespace

std::optional<platform::WindowPlace> parse_window_place(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    int values[5];
    for (int& value : values) {
        auto number = take_number(text);
        if (!number) return std::nullopt;
        value = *number;
    }
    // Text left after five numbers is refused; too few have already failed in the loop, on empty
    // text.
    if (!text.empty() || values[2] <= 0 || values[3] <= 0 || (values[4] != 0 && values[4] != 1)) return std::nullopt;
    return platform::WindowPlace{
        .x = values[0], .y = values[1], .width = values[2], .height = values[3], .maximized = values[4] == 1};
}

std::string format_window_place(const platform::WindowPlace& place) {
    return std::to_string(place.x) + " " + std::to_string(place.y) + " " + std::to_string(place.width) + " " +
           std::to_string(place.height) + " " + (place.maximized ? "1" : "0");
}

std::optional<platform::WindowPlace> place_on_present_monitor(const platform::WindowPlace& place,
                                                              std::span<const platform::ScreenArea> monitors) {
    const platform::ScreenArea* best = nullptr;
    long long best_overlap = 0;
    for (const auto& area : monitors) {
        // Starting from 0 with a strict comparison, a monitor that shares nothing is not chosen,
        // and the first wins a tie.
        if (const long long shared = overlap(place, area); shared > best_overlap) {
            best_overlap = shared;
            best = &area;
        }
    }
    if (!best) return std::nullopt;
    platform::WindowPlace fitted = place;
    fitted.width = std::min(fitted.width, best->width);
    fitted.height = std::min(fitted.height, best->height);
    // The size is shrunk first so that clamp's upper bound cannot fall below its lower one. On a
    // monitor 1920 wide at 0, a window 1340 wide at x 1000 moves to 580.
    fitted.x = std::clamp(fitted.x, best->x, best->x + best->width - fitted.width);
    fitted.y = std::clamp(fitted.y, best->y, best->y + best->height - fitted.height);
    return fitted;
}

// The longest text written, with 32-bit int, is 50 bytes: four numbers of 11, the flag, four
// spaces and the line break.
std::optional<platform::WindowPlace> read_kept_window_place(const fs::path& file) {
    // A place is a few numbers; anything longer is not one.
    const auto text = read_kept_file(file, 80);
    return text ? parse_window_place(*text) : std::nullopt;
}

void keep_window_place(const fs::path& file, const platform::WindowPlace& place) {
    replace_kept_file(file, format_window_place(place) + "\n");
}

}  // namespace malvek
