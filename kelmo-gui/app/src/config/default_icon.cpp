#include "kelmo/gui/app_config.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kelmo::gui {

namespace {

constexpr std::uint32_t kSize = 16;
constexpr double kCornerRadius = 3.5;
constexpr int kSubsamples = 4;  // per axis, for the rounded corners' edge

// How much of pixel (x, y) the rounded square covers, 0 to 1.
double coverage(std::uint32_t x, std::uint32_t y) {
    int inside = 0;
    for (int sy = 0; sy < kSubsamples; ++sy) {
        for (int sx = 0; sx < kSubsamples; ++sx) {
            const double px = x + (sx + 0.5) / kSubsamples, py = y + (sy + 0.5) / kSubsamples;
            const double half = kSize / 2.0;
            const double dx = std::max(std::abs(px - half) - (half - kCornerRadius), 0.0);
            const double dy = std::max(std::abs(py - half) - (half - kCornerRadius), 0.0);
            inside += std::hypot(dx, dy) <= kCornerRadius ? 1 : 0;
        }
    }
    return static_cast<double>(inside) / (kSubsamples * kSubsamples);
}

// The microphone grid of the application icon is three by three dots of 2 x 2 pixels, 2 pixels apart: the
// column (or row) of dots a pixel coordinate falls in, or -1 between them.
int dot_line(std::uint32_t v) {
    for (std::uint32_t i = 0; i < 3; ++i)
        if (v >= 3 + 4 * i && v < 5 + 4 * i) return static_cast<int>(i);
    return -1;
}

using Rgb = std::array<double, 3>;
constexpr Rgb kDot = {245, 247, 251};
constexpr Rgb kAccent = {94, 234, 212};  // the centre dot

}  // namespace

// Drawn for 16 pixels rather than scaled down from the 512-pixel icon, so that it stays sharp: the icon's
// dark rounded square with its microphone grid, no sound rings.
RgbaImage default_window_icon() {
    RgbaImage icon;
    icon.width = kSize;
    icon.height = kSize;
    icon.pixels.reserve(kSize * kSize * 4);
    for (std::uint32_t y = 0; y < kSize; ++y) {
        const double t = (y + 0.5) / kSize;
        for (std::uint32_t x = 0; x < kSize; ++x) {
            Rgb rgb = {17 + 20 * t, 24 + 40 * t, 39 + 70 * t};
            const int column = dot_line(x), row = dot_line(y);
            if (column >= 0 && row >= 0) rgb = column == 1 && row == 1 ? kAccent : kDot;
            for (double channel : rgb) icon.pixels.push_back(static_cast<std::uint8_t>(std::lround(channel)));
            icon.pixels.push_back(static_cast<std::uint8_t>(std::lround(255 * coverage(x, y))));
        }
    }
    return icon;
}

}  // namespace kelmo::gui
