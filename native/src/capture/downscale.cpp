// Box-filter downscaling of a four-byte frame.
#include "capture/downscale.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/parallel.h"

namespace kestrova::capture {

RgbaImage downscale(const FrameView& frame, std::uint32_t width) {
    if (width == 0 || width >= frame.width) {
        RgbaImage copy = RgbaImage::allocate(frame.width, frame.height);
        std::memcpy(copy.pixels.get(), frame.pixels, copy.size);
        return copy;
    }
    const std::uint64_t src_w = frame.width, src_h = frame.height;
    const auto height = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (src_h * width + src_w / 2) / src_w));
    RgbaImage out = RgbaImage::allocate(width, height);
    // Source column span of each output column: [first[x], first[x + 1]).
    std::vector<std::uint32_t> first(width + 1);
    for (std::uint32_t x = 0; x <= width; ++x) first[x] = static_cast<std::uint32_t>(x * src_w / width);
    parallel_for(height, [&](std::size_t y) {
        const auto top = static_cast<std::uint32_t>(y * src_h / height);
        const auto bottom = std::max(top + 1, static_cast<std::uint32_t>((y + 1) * src_h / height));
        std::vector<std::uint32_t> sums(std::size_t{width} * 4, 0);
        for (std::uint32_t row = top; row < bottom; ++row) {
            const std::uint8_t* src = frame.pixels + std::size_t{row} * src_w * 4;
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (std::uint32_t c = first[x]; c < first[x + 1]; ++c) {
                    const std::uint8_t* p = src + std::size_t{c} * 4;
                    s0 += p[0];
                    s1 += p[1];
                    s2 += p[2];
                    s3 += p[3];
                }
                std::uint32_t* sum = &sums[std::size_t{x} * 4];
                sum[0] += s0;
                sum[1] += s1;
                sum[2] += s2;
                sum[3] += s3;
            }
        }
        std::uint8_t* dst = out.pixels.get() + y * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t count = (first[x + 1] - first[x]) * (bottom - top);
            for (int k = 0; k < 4; ++k) {
                // Rounded to the nearest level.
                dst[x * 4 + k] = static_cast<std::uint8_t>((sums[std::size_t{x} * 4 + k] + count / 2) / count);
            }
        }
    });
    return out;
}

}  // namespace kestrova::capture
