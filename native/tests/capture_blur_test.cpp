// Gaussian blur: kernel, flat images, impulses and a slow 2-D reference, on
// every compiled instruction-set path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture/blur.h"
#include "capture/blur_isa.h"
#include "capture_frames.h"

namespace cap = kestrova::capture;
namespace {

std::string isa_name(cap::BlurIsa isa) { return isa == cap::BlurIsa::avx2 ? "avx2" : "generic"; }

std::vector<std::uint8_t> blur(cap::BlurIsa isa, const std::vector<std::uint8_t>& src, std::uint32_t w,
                               std::uint32_t h) {
    std::vector<std::uint8_t> dst(src.size(), 0xA5);  // junk that must be overwritten everywhere
    cap::gaussian_blur_rgba_with(isa, src.data(), dst.data(), w, h, 12.0f);
    return dst;
}

// The slow, obvious form: a full 2-D convolution with the outer product of
// the double-precision kernel, coordinates clamped into the image.
std::vector<double> reference_2d(const std::vector<std::uint8_t>& src, int w, int h) {
    const std::vector<double> k = cap::testing::reference_kernel(12.0);
    const int r = static_cast<int>(k.size()) / 2;
    std::vector<double> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                double s = 0;
                for (int dy = -r; dy <= r; ++dy) {
                    const int yy = std::clamp(y + dy, 0, h - 1);
                    for (int dx = -r; dx <= r; ++dx) {
                        const int xx = std::clamp(x + dx, 0, w - 1);
                        s += k[static_cast<std::size_t>(dy + r)] * k[static_cast<std::size_t>(dx + r)] *
                             src[(static_cast<std::size_t>(yy) * w + xx) * 4 + c];
                    }
                }
                out[(static_cast<std::size_t>(y) * w + x) * 4 + c] = s;
            }
    return out;
}

struct Shape {
    std::uint32_t w, h;
};

// Sizes around the vector block (16 pixels = 64 channel values), the kernel's
// 77 taps and the vertical tile of 128 rows, plus degenerate images.
const Shape kShapes[] = {{1, 1},  {2, 1},  {1, 3},   {5, 3},   {15, 2},  {16, 4},  {17, 9},  {31, 40},
                         {33, 1}, {76, 5}, {77, 77}, {78, 12}, {100, 3}, {3, 130}, {129, 131}};

TEST(GaussianKernel, MatchesTheDoublePrecisionFormula) {
    const std::vector<float> k = cap::gaussian_kernel(12.0f);
    const std::vector<double> expected = cap::testing::reference_kernel(12.0);
    ASSERT_EQ(k.size(), 77u);
    ASSERT_EQ(expected.size(), 77u);
    double sum = 0;
    for (std::size_t i = 0; i < k.size(); ++i) {
        EXPECT_NEAR(k[i], expected[i], 1e-7) << "tap " << i;
        EXPECT_FLOAT_EQ(k[i], k[k.size() - 1 - i]) << "symmetry at " << i;
        sum += k[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
}

TEST(GaussianKernel, ShortKernelsKeepAtLeastThreeOddTaps) {
    // (0.5 - 0.8) / 0.3 + 1 = 0 -> length 1, raised to 3; sigma 2: 10.33 -> 11 (odd).
    EXPECT_EQ(cap::gaussian_kernel(0.5f).size(), 3u);
    EXPECT_EQ(cap::gaussian_kernel(2.0f).size(), 11u);
    EXPECT_EQ(cap::gaussian_kernel(2.3f).size(), 13u);  // 12 -> odd 13
}

class BlurPaths : public ::testing::TestWithParam<cap::BlurIsa> {};

TEST_P(BlurPaths, UniformImageStaysUniformToItsEdges) {
    const std::uint8_t colour[4] = {12, 200, 99, 255};
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        std::vector<std::uint8_t> src(std::size_t{s.w} * s.h * 4);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = colour[i % 4];
        const auto out = blur(GetParam(), src, s.w, s.h);
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i], colour[i % 4]) << "pixel " << i / 4 << " channel " << i % 4;
        }
    }
}

TEST_P(BlurPaths, ImpulseReproducesTheNormalisedKernelInBothDirections) {
    const std::vector<double> k = cap::testing::reference_kernel(12.0);
    const std::uint32_t n = 201, centre = 100;
    for (const bool vertical : {false, true}) {
        SCOPED_TRACE(vertical ? "column" : "row");
        const std::uint32_t w = vertical ? 1 : n, h = vertical ? n : 1;
        std::vector<std::uint8_t> src(std::size_t{n} * 4, 0);
        // Each channel gets its own impulse height; the other axis is one
        // pixel long, so its pass must leave values unchanged.
        const std::uint8_t height[4] = {255, 128, 0, 200};
        for (int c = 0; c < 4; ++c) src[centre * 4 + c] = height[c];
        const auto out = blur(GetParam(), src, w, h);
        for (std::uint32_t i = 0; i < n; ++i) {
            const int d = static_cast<int>(i) - static_cast<int>(centre);
            for (int c = 0; c < 4; ++c) {
                const double expected = std::abs(d) <= 38 ? height[c] * k[static_cast<std::size_t>(d + 38)] : 0.0;
                EXPECT_NEAR(out[i * 4 + c], expected, 0.5 + 1e-4) << "offset " << d << " channel " << c;
            }
        }
    }
}

TEST_P(BlurPaths, SyntheticFramesMatchTheTwoDimensionalReference) {
    // Each pass rounds to 8 bits: at most 0.5 from the vertical pass carried
    // through weights that sum to 1, plus 0.5 from the final rounding, plus
    // single-precision rounding (far below 1e-3).
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const auto src = cap::testing::synthetic_frame(s.w, s.h, s.w * 131 + s.h);
        const auto out = blur(GetParam(), src, s.w, s.h);
        const auto ref = reference_2d(src, static_cast<int>(s.w), static_cast<int>(s.h));
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double e = std::abs(out[i] - ref[i]);
            if (e > worst) worst = e, at = i;
        }
        EXPECT_LE(worst, 1.0 + 1e-3) << "pixel " << at / 4 << " channel " << at % 4;
    }
}

TEST_P(BlurPaths, EveryPathGivesTheSameBytesAsTheDefault) {
    const auto src = cap::testing::synthetic_frame(250, 140, 3);
    std::vector<std::uint8_t> by_default(src.size());
    cap::gaussian_blur_rgba(src.data(), by_default.data(), 250, 140);
    const auto out = blur(GetParam(), src, 250, 140);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_LE(std::abs(out[i] - by_default[i]), 1) << i;  // FMA vs separate multiply-add may flip a tie
        differing += out[i] != by_default[i];
    }
    EXPECT_LT(differing, out.size() / 1000);
}

TEST_P(BlurPaths, InPlaceGivesTheSameBytesAsSeparateBuffers) {
    // Heights below, at and above the kernel's reach, where the vertical pass
    // must not read a row it has already overwritten.
    for (const Shape s : {Shape{70, 1}, Shape{33, 38}, Shape{20, 77}, Shape{90, 200}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        auto pixels = cap::testing::synthetic_frame(s.w, s.h, 11);
        const auto separate = blur(GetParam(), pixels, s.w, s.h);
        cap::gaussian_blur_rgba_with(GetParam(), pixels.data(), pixels.data(), s.w, s.h, 12.0f);
        EXPECT_TRUE(pixels == separate);
    }
}

INSTANTIATE_TEST_SUITE_P(Isa, BlurPaths, ::testing::ValuesIn(cap::available_blur_isas()),
                         [](const auto& info) { return isa_name(info.param); });

}  // namespace
