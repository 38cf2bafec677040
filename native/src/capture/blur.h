// Gaussian blur of an 8-bit RGBA image, as the screenshot command applies it
// for privacy.
//
// Kernel: for a standard deviation s the length is ((s - 0.8) / 0.3 + 1) * 2 + 1,
// at least 3, truncated and made odd (s = 12 gives 77 taps, 38 each side);
// tap d from the centre weighs exp(-d^2 / (2 s^2)), and the weights are divided
// by their sum. The blur is separable: a horizontal pass, then a vertical pass
// with the same kernel. Beyond the edges each pass repeats the nearest edge
// pixel of its row or column. All four channels are filtered in single
// precision; each pass rounds its results to the nearest integer (ties to
// even) and stores them as 8 bits. Width and height are unchanged.
//
// The passes run on the capture module's thread pool (parallel.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova::capture {

inline constexpr float kPrivacyBlurSigma = 12.0f;

// The normalised kernel for sigma (finite, 0 < sigma <= 1000), centre tap in the middle.
std::vector<float> gaussian_kernel(float sigma);

// Writes the blur of width x height RGBA pixels at src (rows top to bottom,
// no padding) to dst, which holds as many bytes: either the same buffer (in
// place) or one that does not overlap it. Needs no other image-sized memory.
// Does nothing for an empty image.
void gaussian_blur_rgba(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
                        float sigma = kPrivacyBlurSigma);

}  // namespace kestrova::capture
