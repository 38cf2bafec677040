// Choice of the blur's instruction set, for tests that check every compiled
// path against the same reference. The application calls gaussian_blur_rgba,
// which picks the fastest path the processor supports.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrova::capture {

enum class BlurIsa { generic, avx2 };

// The paths this build has and this processor can run, generic first.
std::vector<BlurIsa> available_blur_isas();

// gaussian_blur_rgba on the given path (generic if that one cannot run here).
void gaussian_blur_rgba_with(BlurIsa isa, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                             std::uint32_t height, float sigma);

}  // namespace kestrova::capture
