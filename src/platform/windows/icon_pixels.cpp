/*
 * Resizes an image in two one-dimensional passes, columns first and rows second, each driven by a
 * table of weighted source indices from area_taps. Between the passes the channels stay
 * premultiplied doubles, so rounding to bytes happens once, at the end, after the colours are
 * divided by alpha again.
 */
#include "platform/windows/icon_pixels.hpp"

#include <algorithm>
#include <cmath>

namespace malvek::platform::win {
namespace {

struct Tap {
    std::uint32_t source;
    double weight;
};

// For each output index, the source indices it covers and the share of each, summing to 1.
std::vector<std::vector<Tap>> area_taps(std::uint32_t source_size, std::uint32_t target_size) {
    std::vector<std::vector<Tap>> taps(target_size);
    const double scale = double(source_size) / double(target_size);
    for (std::uint32_t t = 0; t < target_size; ++t) {
        // Shrinking 3 to 2 gives a scale of 1.5: output 0 spans 0 to 1.5 and takes source 0 with
        // weight 2/3 and source 1 with 1/3. When enlarging, the scale is below 1 and neighbouring
        // outputs share a source.
        const double begin = t * scale;
        const double end = (t + 1) * scale;
        auto first = static_cast<std::uint32_t>(std::floor(begin));
        // Rounding in the multiplication could lift the end past the last source index, so it is
        // capped.
        auto last = std::min(source_size, static_cast<std::uint32_t>(std::ceil(end)));
        for (std::uint32_t s = first; s < last; ++s) {
            double covered = std::min(end, double(s + 1)) - std::max(begin, double(s));
            // Slivers that come only from floating-point error are dropped.
            if (covered > 1e-12) taps[t].push_back({s, covered / scale});
        }
    }
    return taps;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Result<std::vector<std::uint8_t>> scale_to_icon_bgra(const RgbaImage& image, std::uint32_t width,
                                                     std::uint32_t height) {
    // A zero target size would make area_taps divide by zero.
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0)
        return fail("an icon image needs a non-zero size");
    // The passes index the pixels without bounds checks and rely on this.
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail("the image's pixel buffer does not match its size");

    // Premultiplied channels in [0, 255]: colour × alpha, then alpha.
    auto premultiplied = [&](std::uint32_t x, std::uint32_t y, int channel) {
        const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
        return channel == 3 ? double(p[3]) : double(p[channel]) * p[3] / 255.0;
    };

    const auto columns = area_taps(image.width, width);
    const auto rows = area_taps(image.height, height);

    // Horizontal pass over every source row, then the vertical pass.
    std::vector<double> across(std::size_t(image.height) * width * 4, 0.0);
    // The intermediate image has the output's width but still the source's height.
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (const Tap& tap : columns[x])
                for (int c = 0; c < 4; ++c)
                    across[(std::size_t(y) * width + x) * 4 + c] += tap.weight * premultiplied(tap.source, y, c);

    std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (const Tap& tap : rows[y])
                for (int c = 0; c < 4; ++c) sum[c] += tap.weight * across[(std::size_t(tap.source) * width + x) * 4 + c];
            std::uint8_t* o = &out[(std::size_t(y) * width + x) * 4];
            // An opaque red pixel averaged equally with a transparent one gives red 127.5 and
            // alpha 127.5. Dividing restores red to 255, and alpha is stored as 128.
            const double alpha = sum[3];
            // Back to straight alpha; a fully transparent pixel keeps no colour.
            auto straight = [&](double v) { return alpha > 0.0 ? v * 255.0 / alpha : 0.0; };
            o[0] = to_byte(straight(sum[2]));
            o[1] = to_byte(straight(sum[1]));
            o[2] = to_byte(straight(sum[0]));
            o[3] = to_byte(alpha);
        }
    }
    return out;
}

}  // namespace malvek::platform::win
