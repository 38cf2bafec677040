// The screenshot portal's PNG file as the capture module's working image:
// decoding (libpng) and the crop to one monitor. Pure: no desktop, no bus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/image.h"
#include "capture/screen_source.h"

namespace kestrova::capture {

// The largest image a screenshot of this desktop can be: twice its physical
// size in either direction (portals may draw at a higher density than the
// monitors'), and never more than 100 megapixels.
struct ImageLimits {
    std::uint64_t max_width = 0;
    std::uint64_t max_height = 0;
    std::uint64_t max_pixels = 100'000'000;
};

// Limits for a desktop of `width` x `height` physical pixels.
ImageLimits screenshot_limits(std::uint64_t width, std::uint64_t height);

// A PNG whose header names a size beyond the limits; what() says both.
class ImageTooLarge : public SourceError {
  public:
    using SourceError::SourceError;
};

// Decodes PNG bytes of any colour type and bit depth into 8-bit RGBA (alpha
// 255 where the file has none). The size in the header is checked against
// `limits` before anything is allocated for the pixels (ImageTooLarge).
// Throws SourceError naming the problem.
RgbaImage decode_png(const std::uint8_t* bytes, std::size_t size, const ImageLimits& limits);

struct LogicalRect {
    std::int32_t x = 0, y = 0;
    std::int32_t width = 0, height = 0;
};

struct PixelRect {
    std::int32_t x = 0, y = 0;
    std::int32_t width = 0, height = 0;
};

// Where the rectangle (x, y, width, height), given in physical pixels of a
// monitor at `scale` (logical size * scale), lies in a portal image of
// image_width x image_height pixels that shows the whole desktop `desktop`
// (the bounding box of every monitor, in logical units). Portals draw the
// desktop at one density for all monitors; when it is the monitor's own (the
// usual case) the area has exactly the requested size. The result is
// clipped to the image; it is empty when nothing of it lies inside.
PixelRect area_in_image(const LogicalRect& desktop, const LogicalRect& monitor, float scale,
                        const PixelRect& request, std::uint32_t image_width,
                        std::uint32_t image_height);

// A copy of `area` of `image`; the area must lie inside it.
RgbaImage crop(const RgbaImage& image, const PixelRect& area);

}  // namespace kestrova::capture
