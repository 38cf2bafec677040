// The capture module's working image: 8-bit RGBA, four bytes per pixel in the
// order red, green, blue, alpha, rows top to bottom without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrova::capture {

// Byte order of a four-byte pixel whose channels are 8 bits each; X is a
// byte that carries nothing (alpha in the working image, padding in a
// display server's buffer).
enum class PixelOrder { rgbx, bgrx, xrgb, xbgr };

// Pixels somebody else owns, four bytes each, rows top to bottom without
// padding. The holder of a view may change the bytes (the blur works in place)
// but not keep the pointer beyond the call that handed it out.
struct FrameView {
    std::uint8_t* pixels = nullptr;
    std::size_t size = 0;  // bytes at pixels; at least width * height * 4 when valid
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelOrder order = PixelOrder::rgbx;
};

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Owned pixel bytes; `size` may exceed width * height * 4 but a source
    // that returns fewer bytes is caught before the image is used.
    std::unique_ptr<std::uint8_t[]> pixels;
    std::size_t size = 0;

    // Allocates width * height * 4 bytes, left uninitialised (the caller fills them).
    static RgbaImage allocate(std::uint32_t width, std::uint32_t height) {
        RgbaImage image;
        image.width = width;
        image.height = height;
        image.size = std::size_t{width} * height * 4;
        image.pixels.reset(new std::uint8_t[image.size]);
        return image;
    }
};

}  // namespace kestrova::capture
