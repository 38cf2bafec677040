// Conversion of a display server's packed pixels to the working RGBA image.
// Pure: no platform includes, tested without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "capture/image.h"

namespace kestrova::capture {

// Rows of packed pixels as a server hands them out (an X ZPixmap image):
// each pixel is bits_per_pixel / 8 bytes in the given byte order, and each
// channel is one run of contiguous bits given by its mask (for example
// 0xF800 / 0x07E0 / 0x001F for a 16-bit 5-6-5 visual, 0x3FF00000 / 0x000FFC00
// / 0x000003FF for a 30-bit visual).
struct PackedPixels {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t bytes_per_line = 0;
    int bits_per_pixel = 0;  // 16, 24 or 32
    bool lsb_first = true;   // byte order of the pixel values
    std::uint32_t red_mask = 0;
    std::uint32_t green_mask = 0;
    std::uint32_t blue_mask = 0;
};

// Why the layout cannot be converted, or nothing when it can: a pixel size
// other than 16, 24 or 32 bits, or a mask that is empty, not one run of
// bits, wider than 16 bits or outside the pixel.
std::optional<std::string> unsupported_layout(const PackedPixels& pixels);

// The four-byte order in which an encoder or the blur can take the pixels as
// they are, without conversion: 32-bit pixels, rows without padding, three
// 8-bit channels each in a byte of its own in one of the orders of
// PixelOrder (for example the usual 24-bit visual of X servers on
// little-endian machines, 0xFF0000 / 0xFF00 / 0xFF, is BGRX in memory).
// Nothing when the pixels need converting.
std::optional<PixelOrder> direct_order(const PackedPixels& pixels);

// The pixels as RGBA with alpha 255. A channel of n bits with value v becomes
// round(v * 255 / (2^n - 1)), so the darkest and brightest values stay 0 and
// 255 and every step keeps its place on the 8-bit scale. The layout must be
// supported (see above). Rows are converted in parallel.
RgbaImage packed_to_rgba(const PackedPixels& pixels);

}  // namespace kestrova::capture
