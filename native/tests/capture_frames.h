// Synthetic frames and a double-precision blur reference, shared by the
// capture tests and the capture benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrova::capture::testing {

// A desktop-like RGBA frame: gradients, hard-edged rectangles, text-like
// stripes and noise, with every channel (alpha too) varying. Deterministic.
inline std::vector<std::uint8_t> synthetic_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>(state >> 27);  // 0..31
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
            int r = static_cast<int>(x * 255 / std::max(1u, width - 1));
            int g = static_cast<int>(y * 255 / std::max(1u, height - 1));
            int b = ((x / 37 + y / 23) % 2) ? 230 : 20;
            int a = 255 - static_cast<int>((x + y) % 97);
            if ((y % 16) < 3 && (x % 9) < 5) r = g = b = 0;              // "text"
            if (x > width / 3 && x < width / 2 && y > height / 4) b = 255 - b;  // window edge
            const int n = noise();
            p[0] = static_cast<std::uint8_t>(std::clamp(r + n - 16, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(g + n - 16, 0, 255));
            p[2] = static_cast<std::uint8_t>(b);
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    return pixels;
}

// The blur kernel computed independently in double precision:
// length ((sigma - 0.8) / 0.3 + 1) * 2 + 1 made odd, weights exp(-d^2 / (2 sigma^2)) / sum.
inline std::vector<double> reference_kernel(double sigma) {
    int taps = static_cast<int>(((sigma - 0.8) / 0.3 + 1.0) * 2.0 + 1.0);
    taps = std::max(taps, 3) | 1;
    const int radius = taps / 2;
    std::vector<double> k(static_cast<std::size_t>(taps));
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double d = i - radius;
        k[static_cast<std::size_t>(i)] = std::exp(-d * d / (2.0 * sigma * sigma));
        sum += k[static_cast<std::size_t>(i)];
    }
    for (double& w : k) w /= sum;
    return k;
}

// Unrounded double-precision separable blur with replicated edges, rows
// [first_row, last_row) of the result (every row when last_row is 0).
inline std::vector<double> reference_blur_separable(const std::vector<std::uint8_t>& src, int width, int height,
                                                    double sigma, int first_row = 0, int last_row = 0) {
    if (last_row == 0) last_row = height;
    const std::vector<double> k = reference_kernel(sigma);
    const int r = static_cast<int>(k.size()) / 2;
    const int row0 = std::max(0, first_row - r), row1 = std::min(height, last_row + r);
    std::vector<double> across(static_cast<std::size_t>(row1 - row0) * width * 4);
    for (int y = row0; y < row1; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                double s = 0;
                for (int d = -r; d <= r; ++d) {
                    const int xx = std::clamp(x + d, 0, width - 1);
                    s += k[static_cast<std::size_t>(d + r)] * src[(static_cast<std::size_t>(y) * width + xx) * 4 + c];
                }
                across[(static_cast<std::size_t>(y - row0) * width + x) * 4 + c] = s;
            }
    std::vector<double> out(static_cast<std::size_t>(last_row - first_row) * width * 4);
    for (int y = first_row; y < last_row; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                double s = 0;
                for (int d = -r; d <= r; ++d) {
                    const int yy = std::clamp(y + d, 0, height - 1);
                    s += k[static_cast<std::size_t>(d + r)] *
                         across[(static_cast<std::size_t>(yy - row0) * width + x) * 4 + c];
                }
                out[(static_cast<std::size_t>(y - first_row) * width + x) * 4 + c] = s;
            }
    return out;
}

}  // namespace kestrova::capture::testing
