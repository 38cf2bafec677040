// A smaller copy of a captured frame, for the window's preview.
#pragma once

#include <cstdint>

#include "capture/image.h"

namespace kestrova::capture {

// `frame` scaled to `width` pixels wide, its height in proportion (rounded,
// at least 1). Each output pixel is the mean of the source pixels whose
// area it covers (a box filter): output column x takes the source columns
// from floor(x * W / w) up to, not including, floor((x + 1) * W / w), rows
// alike, so every source pixel counts exactly once and a 4K screen shrinks
// to a few hundred pixels without aliasing. The four bytes of a pixel are
// averaged alike, so the copy keeps the frame's channel order (and its X
// byte). A width of 0, or one at least the frame's, gives an unscaled copy.
// Rows are spread over the capture module's worker threads.
// Precondition: frame.pixels holds width * height * 4 bytes.
RgbaImage downscale(const FrameView& frame, std::uint32_t width);

}  // namespace kestrova::capture
